#pragma once
// A file system mounted over a folder for the life of the object, to show what a full disk or a
// read-only folder does: a small tmpfs, or a read-only bind of the folder onto itself. Mounting
// needs root (CI runs the tests as root); where it is refused, `mounted()` is false and the test
// skips.

#include <cstddef>
#include <string>

namespace nelm::test {

class ScopedMount {
 public:
  enum class Kind { tmpfs, readOnly };
  // Mounts over `folder`, which must exist; `bytes` is the size of a tmpfs.
  ScopedMount(std::string folder, Kind kind, std::size_t bytes = 64 * 1024);
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Writes a filler file into `folder` until the file system refuses more bytes.
void fillUp(const std::string& folder);

}  // namespace nelm::test
