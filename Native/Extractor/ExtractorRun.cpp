#include "Native/Extractor/ExtractorRun.h"

#include <cerrno>
#include <memory>

#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Platform/ChildProcess.h"
#include "Platform/Dispatch.h"
#include "Platform/Files.h"

namespace nelm::extractor {

namespace {

RunFailure posixFailure(int errnum, const std::string& description) {
  return RunFailure{"spawn_failed", description, PlatformError{"POSIX", errnum, description}};
}

// The kept tail of standard error, starting at a whole UTF-8 character, after a line that says
// it was cut.
std::string cutErrorText(const std::string& tail) {
  std::size_t start = 0;
  while (start < tail.size() && start < 3 && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  return std::string(kErrorCutLine) + tail.substr(start);
}

// Standard error as the message of a failed run (cut to its tail when it was long), with a line
// after it when the child did not end by itself: stopped at the limit, or ended by a signal.
std::string failureMessage(const ChildResult& result, std::chrono::milliseconds limit) {
  std::string line;
  if (result.timedOut) {
    line = "yt-dlp did not finish within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
           " seconds and was stopped";
  } else if (result.end.kind == ProcessEnd::Kind::signaled) {
    line = "yt-dlp " + result.end.description();
  }
  const std::string err = result.errHeadDropped ? cutErrorText(result.err) : result.err;
  const bool readable = simdjson::validate_utf8(err.data(), err.size());
  if (line.empty()) return readable ? err : "yt-dlp failed";
  std::string message = readable ? err : "";
  if (!message.empty() && message.back() != '\n') message += '\n';
  return message + line;
}

ChildOptions runOptions(std::chrono::milliseconds limit) {
  return ChildOptions{
      .keepAtMost = kOutputLimit, .killWhenOutputCut = true, .keepErrorTail = kErrorTail, .timeout = limit};
}

RunResult judge(const std::variant<ChildResult, LaunchError>& run, std::string_view statusFailureCode,
                std::chrono::milliseconds limit) {
  if (auto* launch = std::get_if<LaunchError>(&run)) {
    RunFailure failure = posixFailure(launch->errnum, launch->description);
    failure.outOfResources = launch->errnum == EAGAIN || launch->errnum == ENOMEM || launch->errnum == EMFILE ||
                             launch->errnum == ENFILE;
    return failure;
  }
  auto& result = std::get<ChildResult>(run);
  if (result.outOfMemory) return posixFailure(ENOMEM, files::describeErrno(ENOMEM));
  if (result.outTruncated || result.errTruncated) {
    return posixFailure(EFBIG, "yt-dlp printed more than " + std::to_string(kOutputLimit >> 20) + " MiB");
  }
  if (result.timedOut || !result.end.succeeded()) {
    return RunFailure{std::string(statusFailureCode), failureMessage(result, limit), std::nullopt};
  }
  auto parsed = parseDocument(result.out);
  if (auto* error = std::get_if<PlatformError>(&parsed)) return RunFailure{"spawn_failed", error->description, *error};
  return std::move(std::get<JsonDocument>(parsed));
}

}  // namespace

RunResult runExtractor(const std::string& tool, const std::vector<std::string>& args,
                       std::string_view statusFailureCode, std::chrono::milliseconds limit) {
  return judge(runChild(tool, ExtractorTool::arguments(args), runOptions(limit)), statusFailureCode, limit);
}

void startExtractorRun(std::string tool, std::vector<std::string> args, std::string statusFailureCode,
                       std::chrono::milliseconds limit, std::function<void(RunResult result)> finished) {
  // Kept for the life of the process, like the queues the runs end on.
  static auto* runs = new LimitedQueue(kRunsAtOnce);
  runs->async([tool = std::move(tool), args = ExtractorTool::arguments(std::move(args)),
               code = std::move(statusFailureCode), limit, finished = std::move(finished)](LimitedQueue::Done done) {
    runChildInBackground(tool, args, runOptions(limit), [code, limit, finished, done](ChildOutcome outcome) {
      done();  // the child has ended and been reaped: the next run may start
      // The output is read and the promise settled on the queue, as for every other call.
      auto kept = std::make_shared<ChildOutcome>(std::move(outcome));
      GlobalQueue::userInitiated([code, limit, finished, kept] { finished(judge(*kept, code, limit)); });
    });
  });
}

}  // namespace nelm::extractor
