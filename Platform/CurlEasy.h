#pragma once
// Owns one libcurl easy handle, set up the way every request of the application is made:
// GET, redirects followed only to http/https, every content encoding libcurl supports offered
// and decoded, no signals, and the bounds of its `RequestOptions`: a stall time-out (the transfer
// is abandoned once no byte has arrived for that long, connecting included), an optional overall
// deadline, and an optional floor under the average rate.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "Platform/HttpClient.h"

namespace nelm::http {

class CurlEasy {
 public:
  // Makes a handle for `url`. `valid()` is false when curl could not make one. Any thread.
  CurlEasy(const std::string& url, const RequestOptions& options);
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  bool valid() const { return handle_ != nullptr; }
  // Sends every chunk of the body to `write` (curl's write-callback contract: return the size
  // taken, anything else aborts the transfer).
  using WriteFunction = size_t (*)(char* data, size_t size, size_t count, void* context);
  void setWriter(WriteFunction write, void* context);
  // Runs the transfer on the calling thread, blocking until it ends; true when it ended without
  // a transport error and within its bounds.
  bool perform();
  // The status of the final response (0 when there was none).
  long status() const;

 private:
  static int onProgress(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t);
  // True once the transfer has been silent too long or has fallen below its rate floor.
  bool outOfBounds(curl_off_t downloaded);

  CURL* handle_ = nullptr;
  std::chrono::steady_clock::duration stallTimeout_;
  std::optional<RateFloor> rateFloor_;
  curl_off_t lastDownloaded_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace nelm::http
