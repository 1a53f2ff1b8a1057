#include "Native/Downloader.h"

#include <cmath>

#include "Framework/ModuleExportTable.h"
#include "Native/Downloader/ProgressLines.h"
#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "Platform/UserNotifications.h"

namespace nelm {

namespace {

// The message of `start`'s refusal of an id that would name a file outside the downloads folder.
constexpr const char* kRefusedIdMessage = "Invalid video id: it must not contain \"/\"";

// The load-time registration of the module and its export table, before main.
[[gnu::constructor]] void initialize_Downloader() {
  ModuleRegistration::of<Downloader>(
      "Downloader",
      ModuleExportTable{
          "",
          {
              exportMethod<&Downloader::start>(
                  "start:(text)videoId url:(text)url title:(text)title artist:(text)artist duration:(number)duration"),
              exportMethod<&Downloader::cancel>("cancel:(text)videoId"),
              exportMethod<&Downloader::remove>(
                  "remove:(text)videoId resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
              exportMethod<&Downloader::pathFor>(
                  "pathFor:(text)videoId resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
              exportMethod<&Downloader::list>("list:(ResolveCallback)resolve reject:(RejectCallback)reject"),
              exportMethod<&Downloader::setJSON>(
                  "setJSON:(text)key value:(text)value resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
              exportMethod<&Downloader::getJSON>(
                  "getJSON:(text)key resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
              exportMethod<&Downloader::setLoginItem>(
                  "setLoginItem:(boolean)enabled resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
              exportMethod<&Downloader::isLoginItemEnabled>(
                  "isLoginItemEnabled:(ResolveCallback)resolve reject:(RejectCallback)reject"),
          }});
}

// The DownloadRecord kept beside a finished download, as compact UTF-8 JSON; nothing when it
// cannot be written as JSON (a duration that is not finite, text that is not UTF-8).
std::optional<std::string> recordText(const std::string& videoId, const std::string& url, const std::string& title,
                                      const std::string& artist, double duration) {
  if (!std::isfinite(duration)) return std::nullopt;
  Value record = {{"id", videoId}, {"title", title}, {"artist", artist}, {"duration", duration}, {"url", url}};
  try {
    return record.dump();
  } catch (const Value::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> downloadArguments(const std::string& folder, const std::string& videoId,
                                           const std::string& url) {
  return {"-f",
          "bestaudio[ext=m4a]/bestaudio",
          "--no-warnings",
          "--no-playlist",
          "--continue",
          "--newline",
          "--progress-template",
          "NELM|%(progress.downloaded_bytes)s|%(progress.total_bytes)s",
          "-o",
          files::join(folder, videoId + ".%(ext)s"),
          "--",
          url};
}

Downloader::Downloader() = default;

std::vector<std::string> Downloader::eventNames() const {
  return {"onDownloadProgress", "onDownloadDone", "onDownloadError"};
}

void Downloader::sendError(const std::string& videoId, const std::string& message) {
  emitEvent("onDownloadError", Value{{"id", videoId}, {"message", message}});
}

void Downloader::sendDone(const std::string& videoId, const std::string& path) {
  emitEvent("onDownloadDone", Value{{"id", videoId}, {"path", path}});
}

void Downloader::start(std::string videoId, std::string url, std::string title, std::string artist,
                       double duration) {
  if (videoId.find('/') != std::string::npos) return sendError(videoId, kRefusedIdMessage);
  auto extractor = ExtractorTool::path();
  if (!extractor) return sendError(videoId, "yt-dlp not found");
  if (auto media = mediaURL(videoId)) return sendDone(videoId, *media);

  std::string folder = downloadsDir();
  ChildOptions options;
  options.stderrMode = StreamMode::discard;
  auto child =
      ChildProcess::create(*extractor, ExtractorTool::arguments(downloadArguments(folder, videoId, url)), options);
  // The running test and the registration form one step, so two overlapping calls for one id
  // never start two children.
  {
    std::lock_guard lock(queue);
    if (!tasks.try_emplace(videoId, child).second) return;
  }
  installHandlers(child, TrackArguments{videoId, std::move(url), std::move(title), std::move(artist), duration},
                  folder);
  if (auto error = child->launch()) {
    forget(videoId, child.get());
    return sendError(videoId, error->description);
  }
  // A cancel that came between the registration and the launch found nothing to signal yet:
  // the child no longer owns the id, so stop it now.
  std::lock_guard lock(queue);
  if (auto it = tasks.find(videoId); it == tasks.end() || it->second != child) child->terminate();
}

void Downloader::installHandlers(const std::shared_ptr<ChildProcess>& child, const TrackArguments& track,
                                 const std::string& folder) {
  std::weak_ptr<Downloader> weakSelf = std::static_pointer_cast<Downloader>(shared_from_this());
  auto reader = std::make_shared<ProgressLineReader>([weakSelf, videoId = track.videoId](const DownloadProgress& p) {
    auto self = weakSelf.lock();
    if (!self || !self->isAttachedToUi()) return;
    self->emitEvent("onDownloadProgress",
                    Value{{"id", videoId}, {"downloaded", p.downloaded}, {"total", p.total}, {"percent", p.percent}});
  });
  // The reader thread keeps draining the pipe whatever the handler does with the bytes.
  child->setOutputHandler([reader](std::string_view chunk) { reader->feed(chunk); });
  std::weak_ptr<ChildProcess> weakChild = child;
  child->setTerminationHandler([weakSelf, weakChild, track, folder](const ProcessEnd& end) {
    auto self = weakSelf.lock();
    auto ended = weakChild.lock();
    if (self && ended) self->childEnded(ended, end, track, folder);
  });
}

void Downloader::forget(const std::string& videoId, const ChildProcess* child) {
  std::lock_guard lock(queue);
  if (auto it = tasks.find(videoId); it != tasks.end() && it->second.get() == child) tasks.erase(it);
}

void Downloader::childEnded(const std::shared_ptr<ChildProcess>& child, const ProcessEnd& end,
                            const TrackArguments& track, const std::string& folder) {
  forget(track.videoId, child.get());
  if (!isAttachedToUi()) return;
  auto media = end.code == 0 ? mediaURL(track.videoId) : std::nullopt;
  if (!media) return sendError(track.videoId, "yt-dlp exited " + std::to_string(end.code));
  if (auto record = recordText(track.videoId, track.url, track.title, track.artist, track.duration)) {
    files::writeInPlace(files::join(folder, track.videoId + ".json"), *record);
  }
  sendDone(track.videoId, *media);
  notify("Downloaded", track.title.empty() ? "Track saved offline" : track.title);
}

void Downloader::cancel(std::string videoId) {
  std::lock_guard lock(queue);
  auto it = tasks.find(videoId);
  if (it == tasks.end()) return;
  it->second->terminate();
  tasks.erase(it);
}

void Downloader::notify(const std::string& title, const std::string& body) {
  UserNotificationCenter::current().post(title, body);
}

std::vector<std::string> Downloader::runningIds() const {
  std::lock_guard lock(queue);
  std::vector<std::string> ids;
  for (const auto& [id, child] : tasks) ids.push_back(id);
  return ids;
}

}  // namespace nelm
