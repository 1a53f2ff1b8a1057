#pragma once
// The extractor's command lines and the YouTube addresses the module builds. Pure functions;
// any thread; never block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelm::extractor {

// The service's public web host in every address the module builds.
inline constexpr std::string_view kServiceHost = "www.youtube.com";

// The secure watch-page address of `videoId`, taken unchanged (neither trimmed nor encoded).
std::string watchPageAddress(std::string_view videoId);

// `extract`: the address is `videoId` itself when it begins with "http" (case-sensitive),
// otherwise its watch page.
std::vector<std::string> extractArguments(const std::string& videoId);

// `search`: the count of results, the whole part of `limit` kept within 1..50. NaN and values
// below 1 (minus infinity included) give 1; values above 50 (plus infinity included) give 50.
std::int64_t searchCount(double limit);
// `search`: "ytsearch" + count + ":" + the trimmed text, unchanged.
std::string searchAddress(std::int64_t count, std::string_view trimmedQuery);

// `resolveList`: the range, the whole part of `limit`, when it is 1 or more and fits a signed
// 64-bit integer; nothing (no range: every entry) for NaN, for values below 1 and for values
// past that range (plus infinity included), which cap nothing.
std::optional<std::int64_t> listRange(double limit);
// `resolveList`: flat list as one document, the range when there is one, then the end-of-options
// marker before `url`, so that an address beginning with "-" is never read as an option.
std::vector<std::string> resolveListArguments(const std::string& url, std::optional<std::int64_t> range);

// `searchKind`: the count, the whole part of `limit` kept within 1..30 (NaN gives 1).
std::int64_t searchKindCount(double limit);
// `searchKind`: the results page of the trimmed text with the service's filter for `kind`:
// "EgIQAg%3D%3D" for "channel" exactly, "EgIQAw%3D%3D" for any other kind.
std::string resultsPageAddress(std::string_view trimmedQuery, std::string_view kind);
// `searchKind`: the six arguments; the address always begins with "https", so no marker.
std::vector<std::string> searchKindArguments(std::int64_t count, const std::string& address);

}  // namespace nelm::extractor
