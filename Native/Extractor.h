#pragma once
// The native module `Extractor`: searches YouTube and resolves videos, lists and searches
// through the managed yt-dlp.
//
// Every method is called on the module's method queue (the calling thread) and returns at once.
// It first looks up the managed extractor there; without one it settles at once on the calling
// thread. Otherwise it starts one child process, which is waited for on a thread of its own (so
// hung runs never hold a thread that other calls need), and then, on the global user-initiated
// queue, reads its output, reports the outcome to the updater (extract, resolveList and search
// only) and settles the promise. A run still going after runLimit() is stopped and fails. At
// most extractor::kRunsAtOnce runs (of every method together) are alive at once; the others wait
// in the order they were called. None is cancelled. A launch that fails for want of resources
// (EAGAIN, ENOMEM, EMFILE, ENFILE) reports no outcome. The module keeps no state but its run
// limit.

#include <chrono>
#include <string>

#include "Framework/Promise.h"
#include "Framework/UiModule.h"

namespace nelm {

class Extractor : public UiModule {
 public:
  static bool needsMainThreadSetup() { return false; }

  // How long a run may take before it is stopped (SIGKILL) and its call fails with the method's
  // status failure code (searchKind: an empty list) and a message that says so.
  static constexpr std::chrono::milliseconds kRunLimit = std::chrono::minutes(5);
  std::chrono::milliseconds runLimit() const { return runLimit_; }
  // Changes the limit for the runs of later calls (tests use seconds). Call before the calls,
  // on the thread that makes them.
  void setRunLimit(std::chrono::milliseconds limit) { runLimit_ = limit; }

  // Resolves one video into a `ResolvedStream` ("url", "title", "duration", "author").
  // `videoId` beginning with "http" is taken as the full address, otherwise it names a video on
  // the watch page. Rejects "no_ytdlp" at once without an extractor; later, from the background
  // block, "spawn_failed", "extract_failed" or "parse_failed" after reporting false.
  virtual void extract(std::string videoId, ResolveCallback resolve, RejectCallback reject);

  // Free-text search: trims `query` (Unicode white space and line breaks); empty text resolves
  // the empty `TrackList` at once with no lookup. Otherwise clamps `limit` to a count of 1..50
  // (NaN gives 1) and hands "ytsearch<count>:<text>" with limit 0 to this object's own
  // `resolveList` on the calling thread, which settles the promise.
  virtual void search(std::string query, double limit, ResolveCallback resolve, RejectCallback reject);

  // Typed search for channels ("channel") or playlists (any other kind) on the results page;
  // resolves {"items": [KindItem...]} from the background block, with an empty list for every
  // failure after the lookup, and reports nothing. Rejects "no_ytdlp" at once without an
  // extractor (even for empty text); resolves an empty list at once for empty trimmed text.
  // `limit` becomes a count of 1..30 (NaN gives 1).
  virtual void searchKind(std::string query, std::string kind, double limit, ResolveCallback resolve,
                          RejectCallback reject);

  // Resolves any address the extractor understands into a `TrackList` through its flat-list
  // mode. The whole part of `limit`, when 1 or more (and within 64 bits), limits the entries;
  // NaN, values below 1 and larger values list every entry. Rejects "no_ytdlp" at once without
  // an extractor; later, from the background block, "spawn_failed", "resolve_failed" or
  // "parse_failed" after reporting false, or resolves after reporting true.
  virtual void resolveList(std::string url, double limit, ResolveCallback resolve, RejectCallback reject);

 private:
  std::chrono::milliseconds runLimit_ = kRunLimit;
};

}  // namespace nelm
