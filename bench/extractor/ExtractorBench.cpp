// Extractor benchmark: the whole native path of resolveList (5,000-entry flat playlist) and of
// 50 concurrent extract calls, from the call line written to nelm-host to the answer line read
// back, spawn of the (fake) extractor included; compared in the same run with Python's
// json.load of the same bytes, interpreter start included.
//
// Usage: extractor_bench [--runs N] [--python PATH]   (or: bash bench/extractor/run.sh)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "bench/extractor/ExtractorBenchData.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using nelm::test::HostProcess;

// The number of timed runs per measurement and the Python interpreter to compare against.
struct Options {
  int runs = 15;
  std::string python = "/usr/bin/python3";
};

// Reads --runs N and --python PATH in any order; anything else, or a flag without its value,
// prints the usage and ends with status 2. A runs value below 1, or one atoi reads as 0, becomes
// 1.
Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--python" && i + 1 < argc) {
      options.python = argv[++i];
    } else {
      std::fprintf(stderr, "usage: extractor_bench [--runs N] [--python PATH]\n");
      std::exit(2);
    }
  }
  return options;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Summary {
  double median;
  double best;
};

// Sorts its own copy of the samples; with an even count the median is the upper middle one, so 4
// samples give index 2. It needs at least one sample, and runs is never below 1.
Summary summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.front()};
}

// Ends with status 1 after the message, so a failed run prints no further results.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "extractor_bench: %s\n", why.c_str());
  std::exit(1);
}

// Writes calls id .. id+count-1 at once and waits for all their answer lines; gives the time.
double timeCalls(HostProcess& host, std::uint64_t& id, int count, const std::string& method, const std::string& args) {
  // The clock starts before the first call is written, so the time covers writing every call and
  // reading every answer.
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    host.send(R"({"id":)" + std::to_string(id + static_cast<std::uint64_t>(i)) + R"(,"module":"Extractor","method":")" +
              method + R"(","args":)" + args + "}");
  }
  // Answers are counted, not matched to ids: any line with a resolve field counts, while any other
  // line, or 120 seconds without one, ends the run.
  for (int answered = 0; answered < count;) {
    auto line = host.nextLine(std::chrono::seconds(120));
    if (!line) fail("nelm-host gave no answer");
    if (line->find(R"("resolve":)") == std::string::npos) fail("a call was not resolved: " + line->substr(0, 300));
    ++answered;
  }
  double elapsed = millisecondsSince(start);
  // The next batch starts after this one; id 3 with 50 calls leaves id at 53.
  id += static_cast<std::uint64_t>(count);
  return elapsed;
}

// Runs `count` Pythons at once, each parsing `file` from its standard input; gives the time.
double timePython(const Options& options, const std::string& file, int count) {
  // exec replaces the shell with Python, and the redirect gives it the file as standard input, so
  // interpreter start is part of each time.
  const std::string command =
      "exec '" + options.python + "' -c 'import json,sys; json.load(sys.stdin)' < '" + file + "'";
  auto start = Clock::now();
  std::vector<std::thread> runners;
  std::atomic<int> failures{0};
  // Each thread blocks in its own runChild, so all `count` interpreters run at once.
  for (int i = 0; i < count; ++i) {
    runners.emplace_back([&] {
      auto run = nelm::runChild("/bin/sh", {"-c", command});
      auto* result = std::get_if<nelm::ChildResult>(&run);
      // A child that could not be run, or did not end successfully, counts as a failure.
      if (!result || !result->end.succeeded()) ++failures;
    });
  }
  for (auto& runner : runners) runner.join();
  if (failures > 0) fail("python3 could not parse the document");
  return millisecondsSince(start);
}

void report(const char* what, const Summary& native, const Summary& python) {
  // The ratio is of medians, so a value below 1 means the native path was faster.
  std::printf("%-44s native %8.1f ms (best %7.1f)   python %8.1f ms (best %7.1f)   native/python %.2f\n", what,
              native.median, native.best, python.median, python.best, native.median / python.median);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  // This is checked before anything is written or started.
  if (!nelm::files::isExecutable(options.python)) fail("no Python at " + options.python + " (use --python)");

  nelm::test::TempDir data;
  nelm::test::ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  std::string playlist = data / "playlist.json";
  std::string video = data / "video.json";
  nelm::files::writeInPlace(playlist, nelm::bench::flatPlaylistDocument(5000));
  nelm::files::writeInPlace(video, nelm::bench::singleVideoDocument());
  nelm::files::createDirectories(data / "Nelm/bin");
  // The fake extractor: the single-video document for -j, the playlist for everything else.
  nelm::test::writeExecutable(data / "Nelm/bin/yt-dlp", "#!/bin/sh\ncase \"$1\" in -j) exec cat '" + video +
                                                            "';; *) exec cat '" + playlist + "';; esac\n");

  std::printf("playlist document: %.2f MB, 5000 entries; video document: %.1f KB; %d runs each, medians\n",
              static_cast<double>(*nelm::files::size(playlist)) / 1e6,
              static_cast<double>(*nelm::files::size(video)) / 1e3, options.runs);
  std::printf("python: %s\n", options.python.c_str());

  HostProcess host;
  std::uint64_t id = 1;
  const std::string listArgs = R"(["https://www.youtube.com/playlist?list=PLbenchmark",0])";
  // Two unmeasured playlist calls and one Python run come first, so first-use costs fall outside
  // the samples.
  for (int i = 0; i < 2; ++i) timeCalls(host, id, 1, "resolveList", listArgs);  // warm-up
  timePython(options, playlist, 1);

  std::vector<double> nativeList, pythonList, nativeExtract, pythonExtract;
  // Native and Python runs alternate, so a slow spell of the machine falls on both sides alike.
  for (int i = 0; i < options.runs; ++i) {
    nativeList.push_back(timeCalls(host, id, 1, "resolveList", listArgs));
    pythonList.push_back(timePython(options, playlist, 1));
  }
  for (int i = 0; i < options.runs; ++i) {
    // All 50 calls are written before any answer is read.
    nativeExtract.push_back(timeCalls(host, id, 50, "extract", R"(["dQw4w9WgXcQ"])"));
    pythonExtract.push_back(timePython(options, video, 50));
  }
  report("resolveList, 5000-entry flat playlist", summarise(nativeList), summarise(pythonList));
  report("50 concurrent extract calls", summarise(nativeExtract), summarise(pythonExtract));
  // A nonzero result here ends with status 1 even though the timings were already printed.
  if (host.closeAndWait() != 0) fail("nelm-host did not end cleanly");
  return 0;
}
