#include "Platform/HttpClient.h"

#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Platform/CurlEasy.h"
#include "Platform/Files.h"
#include "Platform/UniqueFd.h"

namespace nelm::http {

namespace {

// Counts the body's bytes against the request's limit.
class BodyLimit {
 public:
  explicit BodyLimit(std::optional<std::uint64_t> limit) : limit_(limit) {}
  // False once the body has grown past the limit.
  bool admit(size_t bytes) {
    received_ += bytes;
    return !limit_ || received_ <= *limit_;
  }

 private:
  std::optional<std::uint64_t> limit_;
  std::uint64_t received_ = 0;
};

struct StringSink {
  std::string body;
  BodyLimit limit;
};

struct FileSink {
  int fd;
  BodyLimit limit;
};

// Returning anything but the chunk's size aborts the transfer.
size_t appendToString(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<StringSink*>(context);
  const size_t total = size * count;
  if (!sink->limit.admit(total)) return 0;
  try {
    sink->body.append(data, total);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return total;
}

size_t writeToFd(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<FileSink*>(context);
  size_t total = size * count;
  if (!sink->limit.admit(total)) return 0;
  size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(sink->fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

}  // namespace

std::optional<std::string> fetchBody(const std::string& url, const RequestOptions& options) {
  CurlEasy request(url, options);
  if (!request.valid()) return std::nullopt;
  StringSink sink{{}, BodyLimit(options.maxBytes)};
  request.setWriter(appendToString, &sink);
  if (!request.perform() || request.status() != 200) return std::nullopt;
  return std::move(sink.body);
}

bool downloadToFile(const std::string& url, const std::string& targetPath, const RequestOptions& options) {
  CurlEasy request(url, options);
  if (!request.valid()) return false;
  // The body goes to a file of its own beside the target, so the target is touched only by the
  // final rename of a complete status-200 body.
  std::string partPath = targetPath + ".part-XXXXXX";
  UniqueFd fd(::mkostemp(partPath.data(), O_CLOEXEC));
  if (!fd) return false;
  // Held until the file is closed, after the rename: a clean-up never takes the body from a
  // download that is about to put it in place.
  ::flock(fd.get(), LOCK_EX);
  FileSink sink{fd.get(), BodyLimit(options.maxBytes)};
  request.setWriter(writeToFd, &sink);
  const bool complete = request.perform() && request.status() == 200;
  if (!complete || !files::renameLockedTemporary(partPath, targetPath)) {
    files::remove(partPath, true);
    return false;
  }
  return true;
}

}  // namespace nelm::http
