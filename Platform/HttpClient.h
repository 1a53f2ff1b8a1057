#pragma once
// HTTP GET over libcurl's blocking easy interface (the platform URL-loading stand-in).
//
// Every call runs on the caller's thread and blocks until the request has ended. Redirects are
// followed (only to http and https addresses); the status that counts is that of the final
// response. A request fails when no data arrives for `stallTimeout` (also the connect time-out),
// when it outlasts its `deadline`, and when its average rate falls below its `rateFloor`. Every
// content encoding libcurl supports is offered and decoded: the bytes handed back are the body as
// the server meant it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nelm::http {

// A transfer whose average rate since it began is below `bytesPerSecond` at any moment from
// `after` on fails. So one that goes on ends within max(after, body size / bytesPerSecond).
struct RateFloor {
  std::uint64_t bytesPerSecond = 0;
  std::chrono::milliseconds after{0};
};

struct RequestOptions {
  std::chrono::seconds stallTimeout{10};
  // The whole request (connecting, redirects, the body) ends within this. Unset: no deadline.
  std::optional<std::chrono::milliseconds> deadline;
  // Unset: any rate that is not a stall will do.
  std::optional<RateFloor> rateFloor;
  // A body (decoded) that grows past this many bytes stops the transfer, which then fails.
  // Unset: no limit.
  std::optional<std::uint64_t> maxBytes;
};

// The body of the final response when its status is exactly 200 (empty bytes for an empty body);
// nothing for any other status, a transport error, a stall, a missed deadline, a rate below the
// floor, a body past `maxBytes`, memory running out, or an address curl refuses.
std::optional<std::string> fetchBody(const std::string& url, const RequestOptions& options);

// Streams the body into a fresh file beside `targetPath`; when the final status is exactly 200 and
// the whole body arrived, replaces `targetPath` with it in one rename and yields true. In every
// other case (a body past `maxBytes` included, stopped as soon as it passes) `targetPath` is left
// as it was and the partial file is removed. The body is never held in memory. The partial file
// is named `targetPath` + ".part-" + six letters or digits and is locked (flock) from before it is
// written until after its rename, so a clean-up of leftovers can tell it from one that an ended
// process left, and never removes it just before the rename.
bool downloadToFile(const std::string& url, const std::string& targetPath, const RequestOptions& options);

}  // namespace nelm::http
