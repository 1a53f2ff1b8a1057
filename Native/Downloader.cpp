#include "Native/Downloader.h"

#include "Framework/ModuleExportTable.h"
#include "Native/Downloader/ProgressLines.h"
#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/AppData.h"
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

// The message of a download whose record could not be written (its media file is then deleted).
std::string recordFailureMessage(const std::string& reason) { return "Could not save the track's record: " + reason; }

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

Downloader::Downloader() { removeRecordLeftovers(); }

void Downloader::removeRecordLeftovers() {
  // The record is written through a locked temporary file, so one being written now is never taken.
  files::removeLeftovers(files::join(appDataDir(), "Downloads"),
                         [](std::string_view name) { return files::isAtomicWriteTemporary(name); },
                         ExtractorUpdater::kLeftoverAge);
}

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
  DownloadRecord track{std::move(videoId), std::move(title), std::move(artist), std::move(url), duration};
  std::string folder = downloadsDir();
  if (auto media = mediaURL(track.id)) return answerPresentTrack(track, folder, *media);

  ChildOptions options;
  options.stderrMode = StreamMode::discard;
  auto child = ChildProcess::create(*extractor,
                                     ExtractorTool::arguments(downloadArguments(folder, track.id, track.url)), options);
  // The running test and the registration form one step, so two overlapping calls for one id
  // never start two children.
  {
    std::lock_guard lock(queue);
    if (!tasks.try_emplace(track.id, Task{child}).second) return;
  }
  installHandlers(child, track, folder);
  if (auto error = child->launch()) {
    forget(track.id, child.get());
    return sendError(track.id, error->description);
  }
  // A cancel that came between the registration and the launch found nothing to signal yet.
  stopIfCancelled(track.id, child);
}

void Downloader::answerPresentTrack(const DownloadRecord& track, const std::string& folder, const std::string& media) {
  if (!hasListableRecord(folder, track.id)) {
    // Left by a download whose record was never written (the process ended between the media
    // file and its record, or a helper finished the file after its child was stopped). A child
    // of the id that has not ended settles it; otherwise it is made whole here.
    if (isRunning(track.id)) return;
    if (auto failure = keepWithRecord(folder, track)) return sendError(track.id, recordFailureMessage(*failure));
  }
  sendDone(track.id, media);
}

void Downloader::installHandlers(const std::shared_ptr<ChildProcess>& child, const DownloadRecord& track,
                                 const std::string& folder) {
  std::weak_ptr<Downloader> weakSelf = std::static_pointer_cast<Downloader>(shared_from_this());
  auto reader = std::make_shared<ProgressLineReader>([weakSelf, videoId = track.id](const DownloadProgress& p) {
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

bool Downloader::wasCancelled(const std::string& videoId, const ChildProcess* child) const {
  std::lock_guard lock(queue);
  auto it = tasks.find(videoId);
  return it != tasks.end() && it->second.child.get() == child && it->second.cancelled;
}

void Downloader::stopIfCancelled(const std::string& videoId, const std::shared_ptr<ChildProcess>& child) {
  std::lock_guard lock(queue);
  auto it = tasks.find(videoId);
  if (it != tasks.end() && it->second.child == child && it->second.cancelled) child->terminate(cancelGrace);
}

void Downloader::forget(const std::string& videoId, const ChildProcess* child) {
  std::lock_guard lock(queue);
  if (auto it = tasks.find(videoId); it != tasks.end() && it->second.child.get() == child) tasks.erase(it);
}

void Downloader::childEnded(const std::shared_ptr<ChildProcess>& child, const ProcessEnd& end,
                            const DownloadRecord& track, const std::string& folder) {
  // The files are settled while the id is still taken, so that a new download of the id never
  // meets this one's clean-up. Whether or not the page listens, no media file stays unlisted.
  auto media = end.succeeded() ? mediaURL(track.id) : std::nullopt;
  std::optional<std::string> failure;
  if (media) {
    failure = keepWithRecord(folder, track);
  } else {
    dropUnlistedMedia(folder, track.id);
    if (wasCancelled(track.id, child.get())) removePartialFiles(folder, track.id);
  }
  forget(track.id, child.get());
  removeRecordLeftovers();
  if (!isAttachedToUi()) return;
  if (failure) return sendError(track.id, recordFailureMessage(*failure));
  if (!media) return sendError(track.id, "yt-dlp exited " + std::to_string(end.code));
  sendDone(track.id, *media);
  notify("Downloaded", track.title.empty() ? "Track saved offline" : track.title);
}

void Downloader::cancel(std::string videoId) {
  std::lock_guard lock(queue);
  auto it = tasks.find(videoId);
  if (it == tasks.end()) return;
  it->second.cancelled = true;
  it->second.child->terminate(cancelGrace);
}

void Downloader::setCancelGrace(std::chrono::milliseconds grace) {
  std::lock_guard lock(queue);
  cancelGrace = grace;
}

void Downloader::notify(const std::string& title, const std::string& body) {
  UserNotificationCenter::current().post(title, body);
}

std::vector<std::string> Downloader::runningIds() const {
  std::lock_guard lock(queue);
  std::vector<std::string> ids;
  for (const auto& [id, task] : tasks) ids.push_back(id);
  return ids;
}

bool Downloader::isRunning(const std::string& videoId) const {
  std::lock_guard lock(queue);
  return tasks.contains(videoId);
}

}  // namespace nelm
