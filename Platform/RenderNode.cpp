#include "Platform/RenderNode.h"

#include <glib.h>

#include <cstdint>
#include <string_view>

#include "Platform/Files.h"

namespace nelm {

namespace {

constexpr std::string_view kPrefix = "renderD";

// The node's number when `name` is "renderD" followed by digits only.
std::optional<std::uint64_t> renderNodeNumber(std::string_view name) {
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  // Refuses signs, blanks and anything after the digits.
  std::string digits(name.substr(kPrefix.size()));
  guint64 number = 0;
  if (!g_ascii_string_to_unsigned(digits.c_str(), 10, 0, G_MAXUINT64, &number, nullptr)) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string> lowestRenderNode(const std::string& folder) {
  std::optional<std::uint64_t> lowest;
  std::string lowestName;
  for (const std::string& name : files::listDirectory(folder)) {
    auto number = renderNodeNumber(name);
    if (!number || (lowest && *lowest <= *number)) continue;
    lowest = number;
    lowestName = name;
  }
  if (!lowest) return std::nullopt;
  return files::join(folder, lowestName);
}

}  // namespace nelm
