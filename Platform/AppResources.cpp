/*
 * Finds the resources folder from the running executable's path, read through /proc/self/exe,
 * trying the build-tree folder first and then the installed one.
 */
#include "Platform/AppResources.h"

#include <unistd.h>

#include <array>

#include "Platform/Files.h"

namespace nelm {

namespace {

std::string executablePath() {
  std::array<char, 4096> buffer{};
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace

std::string resourcesDirForExecutable(const std::string& path) {
  std::string folder = files::folderOf(path);
  std::string beside = files::join(folder, "resources");
  if (files::isDirectory(beside)) return beside;
  // For example, /usr/bin/nelm gives /usr/bin/../share/nelm/resources.
  std::string installed = files::join(folder, "../share/nelm/resources");
  if (files::isDirectory(installed)) return installed;
  return beside;
}

std::string appResourcesDir() { return resourcesDirForExecutable(executablePath()); }

}  // namespace nelm
