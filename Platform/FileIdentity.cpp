/*
 * Reads one stat of a path into a FileIdentity, turning both timestamps into whole nanoseconds so
 * that two identities compare field by field.
 */
#include "Platform/FileIdentity.h"

#include <sys/stat.h>

namespace nelm::files {

namespace {

// Example: 5 seconds and 250 ns give 5000000250.
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

std::optional<FileIdentity> identity(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), nanoseconds(st.st_mtim),
                      nanoseconds(st.st_ctim)};
}

}  // namespace nelm::files
