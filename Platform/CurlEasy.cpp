#include "Platform/CurlEasy.h"

#include <mutex>

namespace nelm::http {

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlEasy::CurlEasy(const std::string& url, const RequestOptions& options)
    : stallTimeout_(options.stallTimeout), rateFloor_(options.rateFloor) {
  initialiseCurlOnce();
  handle_ = curl_easy_init();
  if (!handle_) return;
  const long stallSeconds = static_cast<long>(options.stallTimeout.count());
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, stallSeconds);
  // A body that trickles in never stalls: only an overall deadline ends it.
  if (options.deadline) curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline->count()));
  // Offer every encoding this libcurl can decode, and decode what the server chose: the body
  // handed on is the one the server meant (what a signature or a digest was made over).
  curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, "");
  // libcurl's own low-speed limit averages over several seconds and so gives up late; the
  // progress callback (called at least once a second) measures the silence itself.
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this);
}

int CurlEasy::onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
  return static_cast<CurlEasy*>(context)->outOfBounds(downloaded) ? 1 : 0;  // non-zero aborts
}

bool CurlEasy::outOfBounds(curl_off_t downloaded) {
  const auto now = std::chrono::steady_clock::now();
  if (downloaded != lastDownloaded_) {
    lastDownloaded_ = downloaded;
    lastProgress_ = now;
  } else if (now - lastProgress_ >= stallTimeout_) {
    return true;
  }
  // The average since the start, not the rate of the last seconds: a transfer that keeps above
  // the floor ends within max(after, size / floor), however its bytes are spread.
  if (!rateFloor_ || now - started_ < rateFloor_->after) return false;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  return static_cast<double>(downloaded) < static_cast<double>(rateFloor_->bytesPerSecond) * seconds;
}

CurlEasy::~CurlEasy() {
  if (handle_) curl_easy_cleanup(handle_);
}

void CurlEasy::setWriter(WriteFunction write, void* context) {
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, context);
}

bool CurlEasy::perform() {
  lastDownloaded_ = 0;
  started_ = lastProgress_ = std::chrono::steady_clock::now();
  return curl_easy_perform(handle_) == CURLE_OK;
}

long CurlEasy::status() const {
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

}  // namespace nelm::http
