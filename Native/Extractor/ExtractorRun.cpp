#include "Native/Extractor/ExtractorRun.h"

#include <cerrno>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"

namespace nelm::extractor {

namespace {

std::string stderrMessage(const std::string& bytes) {
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return "yt-dlp failed";
  return bytes;
}

}  // namespace

std::variant<JsonDocument, RunFailure> runExtractor(const std::string& tool, const std::vector<std::string>& args,
                                                    std::string_view statusFailureCode) {
  auto run = runChild(tool, args);
  if (auto* launch = std::get_if<LaunchError>(&run)) {
    return RunFailure{"spawn_failed", launch->description, PlatformError{"POSIX", launch->errnum, launch->description}};
  }
  auto& result = std::get<ChildResult>(run);
  if (result.outOfMemory) {
    const std::string description = files::describeErrno(ENOMEM);
    return RunFailure{"spawn_failed", description, PlatformError{"POSIX", ENOMEM, description}};
  }
  if (!result.end.succeeded()) {
    return RunFailure{std::string(statusFailureCode), stderrMessage(result.err), std::nullopt};
  }
  auto parsed = parseDocument(result.out);
  if (auto* error = std::get_if<PlatformError>(&parsed)) return RunFailure{"spawn_failed", error->description, *error};
  return std::move(std::get<JsonDocument>(parsed));
}

}  // namespace nelm::extractor
