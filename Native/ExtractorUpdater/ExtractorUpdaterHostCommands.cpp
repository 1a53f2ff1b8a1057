/*
 * Turns nelm-host flags into updater settings and registers the "updater" input command. Flags
 * collected by parseUpdaterHostFlag are laid over the deployment settings by settingsFromFlags,
 * and configureUpdaterFromFlags installs them as the shared updater only when at least one flag
 * was given. Each command hands its work to the bridge or the shared updater and answers as soon
 * as the work is queued, not when it ends.
 */
#include "Native/ExtractorUpdater/ExtractorUpdaterHostCommands.h"

#include <cstdio>
#include <cstdlib>

#include "Framework/HeadlessHost.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"

namespace nelm {

bool parseUpdaterHostFlag(int argc, char** argv, int& i, UpdaterHostFlags& flags) {
  const std::string arg = argv[i];
  // Any other argument leaves argv and i untouched, so the caller can try its own flags on it.
  std::vector<std::string>* target = arg == "--manifest-url"  ? &flags.manifestURLs
                                     : arg == "--trusted-key" ? &flags.trustedKeys
                                                              : nullptr;
  if (!target) return false;
  if (i + 1 >= argc) {
    std::fprintf(stderr, "nelm-host: %s needs a value\n", arg.c_str());
    std::exit(2);
  }
  // The pre-increment consumes the value; e.g. argv {"x","--trusted-key","K"} with i=1 stores "K"
  // and leaves i=2 for the caller's loop.
  target->push_back(argv[++i]);
  return true;
}

ExtractorUpdater::Settings settingsFromFlags(const UpdaterHostFlags& flags) {
  ExtractorUpdater::Settings settings = ExtractorUpdater::Settings::deployment();
  if (!flags.manifestURLs.empty()) settings.manifestURLs = flags.manifestURLs;
  if (!flags.trustedKeys.empty()) settings.trustedKeys = ManifestTrust::keysFromTexts(flags.trustedKeys);
  return settings;
}

void configureUpdaterFromFlags(const UpdaterHostFlags& flags) {
  // With no flags the shared updater is left to build its own deployment settings.
  if (flags.manifestURLs.empty() && flags.trustedKeys.empty()) return;
  ExtractorUpdater::configureShared(settingsFromFlags(flags));
}

void addUpdaterCommands(HeadlessHost& host) {
  host.addCommand("updater", [](const Value& line, const HeadlessHost::Reply& reply) {
    const Value& command = line["updater"];
    const Value queued = {{"updater", "queued"}};
    if (command == "kickoffAtLaunch") {
      ExtractorUpdaterBridge::kickoffAtLaunch();
      reply(queued);
    } else if (command == "checkNow") {
      ExtractorUpdaterBridge::checkNow();
      reply(queued);
    } else if (command == "recordOutcome" && line.contains("ok") && line["ok"].is_boolean()) {
      // Stands for an extraction that started now, with the extractor installed now.
      ExtractorUpdater::shared().recordExtractionOutcome(line["ok"].get<bool>(), ExtractorUpdater::installedExtractor());
      reply(queued);
    } else if (command == "drain") {
      // The reply is captured by value because it is called later, from the updater's work queue.
      ExtractorUpdater::shared().work().async([reply] { reply(Value{{"updater", "idle"}}); });
    } else {
      reply(Value{{"error", "unknown updater command"}});
    }
  });
}

}  // namespace nelm
