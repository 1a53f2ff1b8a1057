#pragma once
// The native module `Downloader`: downloads a track's audio with the managed extractor for
// offline listening, lists, locates and removes downloaded tracks, keeps small text values for
// the script side, and switches the application's login item.
//
// Threads: every exported method runs on the thread the framework delivers it on (the module's
// method queue) and settles its promise there before returning. "onDownloadProgress" is sent
// from a download's output reader thread, the end of a download ("onDownloadDone" or
// "onDownloadError") from the same thread once the child has ended; the answers `start` gives
// without a child go out on the calling thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Framework/Promise.h"
#include "Framework/UiModule.h"
#include "Native/Downloader/TrackFiles.h"

namespace nelm {

class ChildProcess;
struct ProcessEnd;

class Downloader : public EventModule {
 public:
  // Removes the record writes' leftovers (see removeRecordLeftovers). Blocks on the file system.
  Downloader();
  static bool needsMainThreadSetup() { return false; }
  // "onDownloadProgress", "onDownloadDone", "onDownloadError".
  std::vector<std::string> eventNames() const override;

  // ---- downloads ----
  // Starts downloading the best audio of `url` as the track `videoId`; answers only through
  // events. Runs on the calling thread until the child is launched (or fails to launch), then
  // returns; a refused id, a missing extractor, a launch failure ("onDownloadError") and an
  // already downloaded track ("onDownloadDone") are sent from the calling thread. A media file
  // found without its record gets one written first (when that fails: "onDownloadError" and the
  // media file is deleted). A call for an id whose child has not ended yet (running or
  // cancelled) does nothing.
  void start(std::string videoId, std::string url, std::string title, std::string artist, double duration);
  // Stops the running download of `videoId` with SIGTERM, and with SIGKILL when its child is still
  // running after the cancel grace. The id stays taken until the child has ended; its end is
  // reported like any other ("yt-dlp exited 15", or 9 when it had to be killed) after the
  // download's partial files are deleted. Sends nothing itself. Never blocks.
  void cancel(std::string videoId);
  // How long a cancelled child may take to end after SIGTERM before it is killed (5 s unless
  // set); applies to later cancels. Any thread; takes the table's lock briefly.
  void setCancelGrace(std::chrono::milliseconds grace);

  // ---- library (the downloads folder is the whole state) ----
  // Deletes the track's media file, its record and (unless its download runs) its partial files;
  // resolves true when the media file and the record are gone, false (and logs one line) when
  // either stays. Blocks on the file system; settles before returning.
  void remove(std::string videoId, ResolveCallback resolve, RejectCallback reject);
  // Resolves the media file's absolute path, or null. Settles before returning.
  void pathFor(std::string videoId, ResolveCallback resolve, RejectCallback reject);
  // Resolves every track with a record and a media file: the record's keys with "id" taken from
  // the record's file name, plus "path" and "bytes". Settles before returning.
  void list(ResolveCallback resolve, RejectCallback reject);

  // ---- stored values and login item ----
  // Stores `value` under `key` (one file per key in the data folder, replaced atomically);
  // resolves true when stored, false (logging one line, the previous value kept) when the write
  // fails or the value is not UTF-8. The key "extractor-state" is never stored and resolves true.
  // Settles before returning.
  void setJSON(std::string key, std::string value, ResolveCallback resolve, RejectCallback reject);
  // Resolves the stored text, or null. Settles before returning.
  void getJSON(std::string key, ResolveCallback resolve, RejectCallback reject);
  // Registers or removes the login item; resolves `enabled`, or rejects "login_item" with the
  // system's description. Settles before returning.
  void setLoginItem(bool enabled, ResolveCallback resolve, RejectCallback reject);
  // Resolves whether the login item is enabled. Settles before returning.
  void isLoginItemEnabled(ResolveCallback resolve, RejectCallback reject);

  // ---- folder rules, any thread, blocking on the file system ----
  // The downloads folder ("Downloads" in the data folder), created on every call; failures to
  // create it are ignored.
  static std::string downloadsDir();
  // The track's media file: the first of <id>.m4a, .webm, .opus, .mp4 that exists; nothing when
  // none does or the id holds a "/".
  static std::optional<std::string> mediaURL(const std::string& videoId);
  // Deletes what record writes cut off by the end of the process left in the downloads folder
  // (".tmp-XXXXXX"), by the rules of the updater's leftovers: regular files last written
  // ExtractorUpdater::kLeftoverAge ago or longer that no writer holds locked. Creates no folder.
  // Runs at construction and after each download's end.
  static void removeRecordLeftovers();
  // Posts the notification of a finished download. Returns at once; never blocks.
  static void notify(const std::string& title, const std::string& body);

  // The ids whose child has not ended yet (cancelled ones included), sorted. Any thread; takes
  // the table's lock briefly.
  std::vector<std::string> runningIds() const;
  bool isRunning(const std::string& videoId) const;

 private:
  // One running download: its child, and whether `cancel` has stopped it.
  struct Task {
    std::shared_ptr<ChildProcess> child;
    bool cancelled = false;
  };
  void sendError(const std::string& videoId, const std::string& message);
  void sendDone(const std::string& videoId, const std::string& path);
  // Installs the output reader and the termination handler on `child`.
  void installHandlers(const std::shared_ptr<ChildProcess>& child, const DownloadRecord& track,
                       const std::string& folder);
  // The termination handler's work, on the child's reader thread: settles the track's files
  // while the id is still taken, then frees the id, then reports.
  void childEnded(const std::shared_ptr<ChildProcess>& child, const ProcessEnd& end, const DownloadRecord& track,
                  const std::string& folder);
  // Answers `start` for a media file that is already there, giving it its record when it has none.
  void answerPresentTrack(const DownloadRecord& track, const std::string& folder, const std::string& media);
  // Whether `child` still holds `videoId`'s entry and was cancelled.
  bool wasCancelled(const std::string& videoId, const ChildProcess* child) const;
  // Stops `child` as `cancel` does when it still holds `videoId`'s entry and was cancelled.
  void stopIfCancelled(const std::string& videoId, const std::shared_ptr<ChildProcess>& child);
  // Removes `videoId`'s entry only while it still holds `child`.
  void forget(const std::string& videoId, const ChildProcess* child);

  // Running downloads by video id: an id has an entry from just before its child is launched
  // until the child has ended (its files settled) or its launch has failed; a cancelled child
  // keeps its entry until it has ended.
  std::map<std::string, Task> tasks;
  std::chrono::milliseconds cancelGrace = std::chrono::seconds(5);
  // The "nelm.downloader" exclusive section: every read and write of `tasks` and `cancelGrace`
  // holds it, and nothing is called out of the module while it is held except the signals of a
  // cancel (ChildProcess::terminate, which never blocks).
  mutable std::mutex queue;
};

// The extractor's arguments for downloading `url` as `videoId` into `folder`. Pure.
std::vector<std::string> downloadArguments(const std::string& folder, const std::string& videoId,
                                           const std::string& url);

}  // namespace nelm
