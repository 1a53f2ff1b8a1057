#pragma once
// Which file a path names at one moment: tells a file from the one that replaced it at the same
// path (a rename over it, a copy written in its place), even when the two hold the same bytes.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nelm::files {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  // Nanoseconds since 1970. A change time is never copied along with a file, so a replacement
  // that reuses a freed inode number still differs.
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed), or nothing when it cannot be read.
// Caller's thread; one stat.
std::optional<FileIdentity> identity(const std::string& path);

}  // namespace nelm::files
