#pragma once
// Which DRM render node a process would name as its GPU: the lowest-numbered "renderD<N>" entry
// of a device folder (/dev/dri), which is what EGL picks on a machine with one GPU. Any thread;
// reads the folder's listing and blocks only for that.

#include <optional>
#include <string>

namespace nelm {

inline constexpr const char* kRenderNodeFolder = "/dev/dri";

// The full path of the lowest-numbered render node in `folder` (say "/dev/dri/renderD128"), or
// nothing when the folder is missing or holds none. Entries that are not "renderD" followed by
// digits only (card0, by-path, renderD, renderDx) are ignored.
std::optional<std::string> lowestRenderNode(const std::string& folder = kRenderNodeFolder);

}  // namespace nelm
