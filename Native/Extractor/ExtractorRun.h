#pragma once
// One extractor run: the managed yt-dlp started with an explicit argument list (no shell),
// standard output kept whole, standard error drained at the same time and kept, no time-out.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Framework/Promise.h"
#include "Native/Extractor/ExtractorJson.h"

namespace nelm::extractor {

// Why a run gave no document: the rejection it stands for.
struct RunFailure {
  std::string code;
  std::string message;
  std::optional<PlatformError> error;
};

// Runs `tool` with `args` and reads its standard output as one JSON document. Runs on the
// calling thread and blocks until the child has ended (meant for a background block).
// - the child cannot be launched: "spawn_failed", the launch error's description, the error;
// - any end but exit status 0 (a signal included): `statusFailureCode`, standard error as
//   UTF-8 text (else "yt-dlp failed"), no error;
// - output that is not one JSON document: "spawn_failed", the parse error's description, the error;
// - output larger than the memory can hold: the child is killed, "spawn_failed" with ENOMEM's
//   description and error (the process itself never aborts).
std::variant<JsonDocument, RunFailure> runExtractor(const std::string& tool, const std::vector<std::string>& args,
                                                    std::string_view statusFailureCode);

}  // namespace nelm::extractor
