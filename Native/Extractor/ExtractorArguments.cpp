/*
 * Builds the argument lists the extractor is started with for each call, and the web addresses
 * those lists name. Limits arrive as doubles and become whole counts: clamped into a fixed range
 * for the two searches, or an optional range for list resolution. Every web address goes through
 * one helper that puts the secure scheme and the service host in front.
 */
#include "Native/Extractor/ExtractorArguments.h"

#include <algorithm>
#include <cmath>

#include "Native/Extractor/SearchText.h"

namespace nelm::extractor {

namespace {

std::string secureServiceAddress(std::string_view pathAndQuery) {
  std::string address = "https://";
  address += kServiceHost;
  address += pathAndQuery;
  return address;
}

// The whole part of `limit` kept within 1..`most`; NaN counts as below 1.
std::int64_t clampedCount(double limit, std::int64_t most) {
  // Checked first because std::clamp on NaN returns NaN, since both comparisons are false, and
  // casting NaN to an integer is undefined.
  if (std::isnan(limit)) return 1;
  // For example, 12.9 truncates to 12 and stays, 0.5 truncates to 0 and rises to 1, and 1e9 drops
  // to `most`.
  return static_cast<std::int64_t>(std::clamp(std::trunc(limit), 1.0, static_cast<double>(most)));
}

std::string rangeArgument(std::int64_t count) { return "1:" + std::to_string(count); }

}  // namespace

std::string watchPageAddress(std::string_view videoId) {
  std::string pathAndQuery = "/watch?v=";
  pathAndQuery += videoId;
  return secureServiceAddress(pathAndQuery);
}

std::vector<std::string> extractArguments(const std::string& videoId) {
  std::string address = videoId.starts_with("http") ? videoId : watchPageAddress(videoId);
  return {"-j", "-f", "bestaudio[ext=m4a]/bestaudio/best", "--no-warnings", std::move(address)};
}

std::int64_t searchCount(double limit) { return clampedCount(limit, 50); }

std::string searchAddress(std::int64_t count, std::string_view trimmedQuery) {
  std::string address = "ytsearch" + std::to_string(count) + ":";
  address += trimmedQuery;
  return address;
}

std::optional<std::int64_t> listRange(double limit) {
  // 2^63 is the first whole value past the signed 64-bit range; it converts exactly.
  constexpr double kPastRange = 9223372036854775808.0;
  double whole = std::trunc(limit);
  // The test uses `whole` rather than `limit`, so 0.7 is refused as below 1. The upper bound is
  // exclusive because 2^63 itself does not fit, and its cast would be undefined.
  if (std::isnan(whole) || whole < 1 || whole >= kPastRange) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

std::vector<std::string> resolveListArguments(const std::string& url, std::optional<std::int64_t> range) {
  std::vector<std::string> args{"--flat-playlist", "-J", "--no-warnings"};
  if (range) {
    args.emplace_back("-I");
    args.push_back(rangeArgument(*range));
  }
  args.emplace_back("--");
  args.push_back(url);
  return args;
}

std::int64_t searchKindCount(double limit) { return clampedCount(limit, 30); }

std::string resultsPageAddress(std::string_view trimmedQuery, std::string_view kind) {
  std::string_view filter = kind == "channel" ? "EgIQAg%3D%3D" : "EgIQAw%3D%3D";
  // Only the query is encoded; the filter is already percent-encoded and is appended as it is.
  std::string pathAndQuery = "/results?search_query=" + encodeQueryValue(trimmedQuery) + "&sp=";
  pathAndQuery += filter;
  return secureServiceAddress(pathAndQuery);
}

std::vector<std::string> searchKindArguments(std::int64_t count, const std::string& address) {
  return {"--flat-playlist", "-J", "-I", rangeArgument(count), "--no-warnings", address};
}

}  // namespace nelm::extractor
