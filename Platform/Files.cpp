#include "Platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "Platform/Log.h"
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
  // Held until the file is closed, after the rename: a clean-up never takes the file from a
  // writer that is about to rename it.
  ::flock(fd.get(), LOCK_EX);
  ::fchmod(fd.get(), 0644);
  if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !renameLockedTemporary(tempPath, path)) {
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
// durable: permission bits, flush, size check. 0, or why it failed.
int completeCopy(int source, const struct stat& sourceStat, int copy) {
  if (int failed = copyContent(source, copy)) return failed;
  if (::fchmod(copy, sourceStat.st_mode & 07777) != 0 || ::fsync(copy) != 0) return errno;
  // A file system may report a short copy only in its size (a full disk cutting the last block).
  struct stat copyStat{};
  if (::fstat(copy, &copyStat) != 0) return errno;
  if (copyStat.st_size != sourceStat.st_size) return EIO;
  return 0;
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
  ::flock(copy.get(), LOCK_EX);  // held until the copy is closed, after the rename
  int failed = completeCopy(source.get(), sourceStat, copy.get());
  if (!failed && !renameLockedTemporary(tempPath, to)) failed = errno;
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

// Removes the entry `name` of the open folder `folder` when it is a regular file last modified
// before `changedBefore` that no one holds locked. The lock taken to find out is held until the
// name is gone, and the name is removed only while it still names the file that was examined.
bool removeIfAbandoned(int folder, const std::string& name, std::chrono::system_clock::time_point changedBefore) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (changed > changedBefore) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is still at work
  struct stat named{};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
      named.st_ino != st.st_ino)
    return false;  // renamed meanwhile: the name now stands for another file, or for none
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

// The names in the open folder `folder`, sorted ("." and ".." left out).
std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> names;
  UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (!dir) return names;
  listing.release();  // the stream owns it now
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> removeLeftovers(const std::string& folder,
                                         const std::function<bool(std::string_view name)>& isLeftover,
                                         std::chrono::seconds minimumAge) {
  std::vector<std::string> removed;
  if (isRefused(folder)) return removed;
  // The folder itself is opened without following a link, and everything below is reached
  // through it: a link in its place (to a folder of someone else's) is never cleaned.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    struct stat st{};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      Log::line("[Nelm] " + folder + " is a symbolic link, not a folder — its leftovers are not removed");
    return removed;
  }
  const auto changedBefore = std::chrono::system_clock::now() - minimumAge;
  for (const auto& name : namesIn(dir.get())) {
    if (isLeftover(name) && removeIfAbandoned(dir.get(), name, changedBefore)) removed.push_back(name);
  }
  return removed;
}

bool rename(const std::string& from, const std::string& to) {
  return !anyRefused(from, to) && ::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

std::mutex temporaryRenameObserverMutex;
std::function<void(const std::string&)> temporaryRenameObserver;

}  // namespace

bool renameLockedTemporary(const std::string& from, const std::string& to) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(temporaryRenameObserverMutex);
    observer = temporaryRenameObserver;
  }
  if (observer) observer(from);
  return rename(from, to);
}

void setTemporaryRenameObserverForTesting(std::function<void(const std::string& temporaryPath)> observer) {
  std::lock_guard lock(temporaryRenameObserverMutex);
  temporaryRenameObserver = std::move(observer);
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
