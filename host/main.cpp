// nelm-host: every native module without a UI, spoken to in JSON lines on stdin and stdout
// (protocol in Framework/HeadlessHost.h). The main thread runs the GLib main context, so work
// that modules queue to the main thread runs as it does in the application.

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "Framework/HeadlessHost.h"
#include "Native/ExtractorUpdater/ExtractorUpdaterHostCommands.h"
#include "Platform/Dispatch.h"

namespace {

struct Options {
  double drainSeconds = 30;
  nelm::UpdaterHostFlags updater;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: nelm-host [--drain-seconds N] [--manifest-url URL]... [--trusted-key BASE64]...\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--drain-seconds" && i + 1 < argc) {
      char* end = nullptr;
      options.drainSeconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || options.drainSeconds < 0) usage();
    } else if (!nelm::parseUpdaterHostFlag(argc, argv, i, options.updater)) {
      usage();
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parseOptions(argc, argv);
  nelm::configureUpdaterFromFlags(options.updater);
  signal(SIGPIPE, SIG_IGN);

  GMainContext* mainContext = g_main_context_default();
  g_main_context_acquire(mainContext);  // this thread is the main thread from here on
  GMainLoop* loop = g_main_loop_new(mainContext, FALSE);

  nelm::HeadlessHost host([](const std::string& line) {
    // No copy of the line: it may be large.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  host.bridge().loadAllModules();
  nelm::addUpdaterCommands(host);

  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) host.handleLine(line);
    host.drain(options.drainSeconds);
    // Quit from inside the loop: a quit that lands before g_main_loop_run starts would be lost.
    nelm::MainQueue::async([loop] { g_main_loop_quit(loop); });
  });

  g_main_loop_run(loop);
  reader.join();
  std::fflush(stdout);
  // Modules live until the process ends; leave without tearing them down.
  std::_Exit(0);
}
