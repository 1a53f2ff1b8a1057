#pragma once
// Maps paths of the runtime's own scheme onto files of the resources folder, and names their
// content types. Pure functions over the file system; safe from any thread.

#include <optional>
#include <string>

namespace nelm {

// The regular file that `uriPath` (the path part of an address, percent-encoded, beginning with
// "/") names inside `resourcesDir`, or nothing when it names no such file. Paths with "." or ".."
// segments, encoded slashes or NUL bytes, and links that lead out of the folder name nothing.
std::optional<std::string> resolveResourcePath(const std::string& resourcesDir, const std::string& uriPath);

// The content type served for a file, by its extension ("text/javascript" for .js and .jsbundle,
// "application/octet-stream" for anything unknown).
std::string resourceContentType(const std::string& path);

}  // namespace nelm
