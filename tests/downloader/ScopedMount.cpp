/*
 * Mounts a size-limited tmpfs, or a read-only bind, over a test folder and unmounts it when the
 * object is destroyed. Also provides a helper that fills a folder's file system until writes fail.
 * When a mount fails, mounted_ stays false; the destructor checks it, and so do callers.
 */
#include "tests/downloader/ScopedMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "Platform/UniqueFd.h"

namespace nelm::test {

ScopedMount::ScopedMount(std::string folder, Kind kind, std::size_t bytes) : folder_(std::move(folder)) {
  const char* path = folder_.c_str();
  if (kind == Kind::tmpfs) {
    std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    return;
  }
  mounted_ = ::mount(path, path, nullptr, MS_BIND, nullptr) == 0;
  // A bind mount ignores MS_RDONLY on its first call, so a remount makes it read-only; if that
  // fails, the bind is detached so no writable mount remains.
  if (mounted_ && ::mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount2(path, MNT_DETACH);
    mounted_ = false;
  }
}

ScopedMount::~ScopedMount() {
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void fillUp(const std::string& folder) {
  UniqueFd fd(::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  const std::string block(4096, 'f');
  // A failed open leaves fd empty, and both loops are then skipped. Each loop stops at the first
  // write that fails or writes nothing.
  while (fd && ::write(fd.get(), block.data(), block.size()) > 0) {
  }
  // What room is left is smaller than a block: take it byte by byte.
  while (fd && ::write(fd.get(), "f", 1) > 0) {
  }
}

}  // namespace nelm::test
