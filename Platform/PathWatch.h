#pragma once
// Watches one file path that may not exist yet, nor the folders on the way to it, and says when
// something happens there: the file appears, is written, changes its mode, is moved in or away,
// or goes. Nothing is polled: the watch is GIO's file monitor (inotify) on the deepest folder of
// the path that exists, and it moves down as the folders appear and up as they go. (GIO itself
// looks for a watched folder that does not exist every few seconds, which would wake an idle
// process for good.)
//
// Reports may come in bursts (a copy is a creation, writes and a change of mode) and may name a
// change that left the file as it was; the receiver looks at the file itself.

#include <functional>
#include <memory>
#include <string>

namespace nelm {

class PathWatch {
 public:
  // Starts watching `path` (absolute). `changed` runs on the main thread, in the main context
  // (which must run), after each change and never inside the constructor. Main thread.
  PathWatch(std::string path, std::function<void()> changed);
  // Stops watching; no report runs after it returns. Main thread.
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // The folder being watched now (for tests).
  std::string watchedFolder() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nelm
