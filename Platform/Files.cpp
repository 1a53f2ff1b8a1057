#include "Platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Platform/UniqueFd.h"

namespace nelm::files {

namespace fs = std::filesystem;

namespace {

// A path is handed to the system as a C string, which ends at the first NUL: a path holding one
// would name another file (a prefix of it). Such a path names no file here; errno says EINVAL.
bool isRefused(const std::string& path) {
  if (path.find('\0') == std::string::npos) return false;
  errno = EINVAL;
  return true;
}

bool isRegularFile(int fd);

template <class... Paths>
bool anyRefused(const Paths&... paths) {
  return (isRefused(paths) || ...);
}

}  // namespace

bool exists(const std::string& path) {
  if (isRefused(path)) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  if (isRefused(path)) return false;
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExecutable(const std::string& path) {
  if (isRefused(path)) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

bool createDirectories(const std::string& path) {
  if (isRefused(path)) return false;
  std::error_code ec;
  fs::create_directories(path, ec);
  return isDirectory(path);
}

std::optional<std::string> readFile(const std::string& path) {
  if (isRefused(path)) return std::nullopt;
  // Opening a FIFO for reading would wait for a writer: open without waiting, then read only
  // a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd || !isRegularFile(fd.get())) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

namespace {

bool isRegularFile(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  errno = EINVAL;
  return false;
}

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  if (isRefused(path)) {
    if (error) *error = describeErrno(EINVAL);
    return false;
  }
  std::string pattern = folderOf(path) + "/.tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  auto fail = [&](int errnum) {
    if (error) *error = describeErrno(errnum);
    return false;
  };
  if (!fd) return fail(errno);
  std::string tempPath(name.data());
  ::flock(fd.get(), LOCK_EX);  // held until the file is closed: a writer is still at work
  ::fchmod(fd.get(), 0644);
  if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    int errnum = errno;
    ::unlink(tempPath.c_str());
    return fail(errnum);
  }
  fd.reset();
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    int errnum = errno;
    ::unlink(tempPath.c_str());
    return fail(errnum);
  }
  return true;
}

bool writeInPlace(const std::string& path, const std::string& bytes) {
  if (isRefused(path)) return false;
  // As for reading: a FIFO without a reader would hold the writer forever.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  return fd && isRegularFile(fd.get()) && writeAll(fd.get(), bytes);
}

bool remove(const std::string& path, bool missingOk) {
  if (isRefused(path)) return false;
  if (::remove(path.c_str()) == 0) return true;
  return missingOk && errno == ENOENT;
}

bool removeAll(const std::string& path) {
  if (isRefused(path)) return false;
  std::error_code ec;
  fs::remove_all(path, ec);
  return !ec;
}

bool copyFile(const std::string& from, const std::string& to) {
  if (anyRefused(from, to)) return false;
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0) return false;
  return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

namespace {

// Copies everything `source` holds to `target`; 0, or the errno of the failing call.
int copyContent(int source, int target) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (!writeAll(target, std::string_view(buffer.data(), static_cast<size_t>(n)))) return errno;
  }
}

// Fills the open temporary file `copy` from `source` (whose status is `sourceStat`) and makes it
// durable: permission bits, flush, size check, close. 0, or why it failed.
int completeCopy(int source, const struct stat& sourceStat, UniqueFd copy) {
  if (int failed = copyContent(source, copy.get())) return failed;
  if (::fchmod(copy.get(), sourceStat.st_mode & 07777) != 0 || ::fsync(copy.get()) != 0) return errno;
  // A file system may report a short copy only in its size (a full disk cutting the last block).
  struct stat copyStat{};
  if (::fstat(copy.get(), &copyStat) != 0) return errno;
  if (copyStat.st_size != sourceStat.st_size) return EIO;
  return ::close(copy.release()) == 0 ? 0 : errno;
}

}  // namespace

bool copyFileAtomically(const std::string& from, const std::string& to, int* errnum) {
  auto fail = [&](int code) {
    if (errnum) *errnum = code;
    return false;
  };
  if (anyRefused(from, to)) return fail(EINVAL);
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat sourceStat{};
  if (!source || ::fstat(source.get(), &sourceStat) != 0) return fail(errno);
  if (!S_ISREG(sourceStat.st_mode)) return fail(EINVAL);
  std::string tempPath = folderOf(to) + "/.tmp-XXXXXX";
  UniqueFd copy(::mkostemp(tempPath.data(), O_CLOEXEC));
  if (!copy) return fail(errno);
  ::flock(copy.get(), LOCK_EX);  // held until the copy is closed
  int failed = completeCopy(source.get(), sourceStat, std::move(copy));
  if (!failed && ::rename(tempPath.c_str(), to.c_str()) != 0) failed = errno;
  if (failed) ::unlink(tempPath.c_str());
  return failed ? fail(failed) : true;
}

bool endsWithTemporaryMarker(std::string_view name, std::string_view marker) {
  constexpr std::size_t kRandomLength = 6;
  if (name.size() < marker.size() + kRandomLength) return false;
  const std::string_view tail = name.substr(name.size() - marker.size() - kRandomLength);
  return tail.starts_with(marker) &&
         std::all_of(tail.begin() + static_cast<std::ptrdiff_t>(marker.size()), tail.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool isAtomicWriteTemporary(std::string_view name) {
  return name.starts_with(".tmp-") && endsWithTemporaryMarker(name, ".tmp-") && name.size() == 11;
}

namespace {

// Removes `path` when it is a regular file last modified before `changedBefore` that no one holds
// locked; the lock taken to find out is held until the name is gone.
bool removeIfAbandoned(const std::string& path, std::chrono::system_clock::time_point changedBefore) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (changed > changedBefore) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is still at work
  return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::vector<std::string> removeLeftovers(const std::string& folder,
                                         const std::function<bool(std::string_view name)>& isLeftover,
                                         std::chrono::seconds minimumAge) {
  std::vector<std::string> removed;
  const auto changedBefore = std::chrono::system_clock::now() - minimumAge;
  for (const auto& name : listDirectory(folder)) {
    if (isLeftover(name) && removeIfAbandoned(join(folder, name), changedBefore)) removed.push_back(name);
  }
  return removed;
}

bool rename(const std::string& from, const std::string& to) {
  return !anyRefused(from, to) && ::rename(from.c_str(), to.c_str()) == 0;
}

bool move(const std::string& from, const std::string& to) {
  if (rename(from, to)) return true;
  if (errno != EXDEV) return false;
  return copyFile(from, to) && remove(from);
}

bool setPermissions(const std::string& path, mode_t mode) {
  return !isRefused(path) && ::chmod(path.c_str(), mode) == 0;
}

std::optional<std::uint64_t> size(const std::string& path) {
  if (isRefused(path)) return std::nullopt;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (isRefused(path)) return names;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string describeErrno(int errnum) {
  char buffer[256];
  return std::string(strerror_r(errnum, buffer, sizeof buffer));
}

}  // namespace nelm::files
