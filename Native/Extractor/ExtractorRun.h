#pragma once
// One extractor run: the managed yt-dlp started with "--ignore-config" and an explicit argument
// list (no shell), standard input /dev/null, standard output kept up to kOutputLimit, standard
// error drained at the same time (its last kErrorTail bytes kept, at most kOutputLimit read),
// stopped after a time limit.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Framework/Promise.h"
#include "Native/Extractor/ExtractorJson.h"

namespace nelm::extractor {

// How much of each stream a run keeps: a flat list of 5,000 entries is about 4 MB.
inline constexpr std::size_t kOutputLimit = std::size_t{256} << 20;
// How many runs (each a child process and the thread that waits for it) may be alive at once.
inline constexpr std::size_t kRunsAtOnce = 8;
// How much of standard error a failed run's message keeps: its end, where yt-dlp's error is.
inline constexpr std::size_t kErrorTail = std::size_t{64} << 10;
// The line before the tail of a standard error that was longer than kErrorTail.
inline constexpr std::string_view kErrorCutLine = "[standard error cut to its last 64 KiB]\n";

// Why a run gave no document: the rejection it stands for.
struct RunFailure {
  std::string code;
  std::string message;
  std::optional<PlatformError> error;
  // The child could not be started for want of processes, threads, memory or descriptors on
  // this machine: the failure says nothing about the extractor itself.
  bool outOfResources = false;
};

using RunResult = std::variant<JsonDocument, RunFailure>;

// Runs `tool` with "--ignore-config" and `args` and reads its standard output as one JSON
// document. Runs on the calling thread and blocks until the child has ended or `limit` has
// passed.
// - the child cannot be launched: "spawn_failed", the launch error's description, the error
//   (`outOfResources` for EAGAIN, ENOMEM, EMFILE and ENFILE);
// - any end but exit status 0: `statusFailureCode`, standard error as UTF-8 text (else "yt-dlp
//   failed"); past kErrorTail only its last bytes (from a whole character on) after
//   kErrorCutLine; a child ended by a signal or stopped at `limit` gets a line saying so after it
//   ("yt-dlp was ended by signal 9 (Killed)"); no error;
// - standard output or standard error past kOutputLimit: the child is killed at once,
//   "spawn_failed", "yt-dlp printed more than 256 MiB", an EFBIG error;
// - output larger than the memory can hold: the child is killed, "spawn_failed" with ENOMEM's
//   description and error (the process itself never aborts);
// - output that is not one JSON document: "spawn_failed", the parse error's description, the error.
RunResult runExtractor(const std::string& tool, const std::vector<std::string>& args,
                       std::string_view statusFailureCode, std::chrono::milliseconds limit);

// The same run without blocking the caller or any queue: returns at once. At most kRunsAtOnce
// runs are alive at once; later ones wait, in the order they were asked for, without a thread,
// and their time limit starts when they start. The child is waited for on a thread of its own,
// so runs that hang never take the threads of the global user-initiated queue from other calls.
// `finished` then runs once on that queue with the result.
void startExtractorRun(std::string tool, std::vector<std::string> args, std::string statusFailureCode,
                       std::chrono::milliseconds limit, std::function<void(RunResult result)> finished);

}  // namespace nelm::extractor
