#include "Platform/HttpClient.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/CurlEasy.h"
#include "Platform/Files.h"
#include "Platform/UniqueFd.h"

namespace nelm::http {

namespace {

size_t appendToString(char* data, size_t size, size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

size_t writeToFd(char* data, size_t size, size_t count, void* context) {
  const int fd = *static_cast<int*>(context);
  size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    ssize_t n = ::write(fd, data + done, total - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;  // aborts the transfer
    }
    done += static_cast<size_t>(n);
  }
  return total;
}

}  // namespace

std::optional<std::string> fetchBody(const std::string& url, const RequestOptions& options) {
  CurlEasy request(url, options.stallTimeout);
  if (!request.valid()) return std::nullopt;
  std::string body;
  request.setWriter(appendToString, &body);
  if (!request.perform() || request.status() != 200) return std::nullopt;
  return body;
}

bool downloadToFile(const std::string& url, const std::string& targetPath, const RequestOptions& options) {
  CurlEasy request(url, options.stallTimeout);
  if (!request.valid()) return false;
  // The body goes to a file of its own beside the target, so the target is touched only by the
  // final rename of a complete status-200 body.
  std::string partPath = targetPath + ".part-XXXXXX";
  UniqueFd fd(::mkostemp(partPath.data(), O_CLOEXEC));
  if (!fd) return false;
  int rawFd = fd.get();
  request.setWriter(writeToFd, &rawFd);
  const bool complete = request.perform() && request.status() == 200;
  fd.reset();
  if (!complete || !files::rename(partPath, targetPath)) {
    files::remove(partPath, true);
    return false;
  }
  return true;
}

}  // namespace nelm::http
