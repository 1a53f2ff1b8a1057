#pragma once
// nelm-host's updater commands and flags, on the shared updater:
//   {"updater":"kickoffAtLaunch"}            ExtractorUpdaterBridge::kickoffAtLaunch
//   {"updater":"checkNow"}                   ExtractorUpdaterBridge::checkNow
//   {"updater":"recordOutcome","ok":BOOL}    recordExtractionOutcome, measured on the extractor
//                                            installed when the line arrives
// each answered {"updater":"queued"}, and
//   {"updater":"drain"}                      answered {"updater":"idle"} once the updater queue
//                                            has run everything queued before it.
// Flags: --manifest-url URL (repeatable: replaces the deployment addresses) and
// --trusted-key BASE64 (repeatable: replaces the built-in keys).

#include <string>
#include <vector>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"

namespace nelm {

class HeadlessHost;

struct UpdaterHostFlags {
  std::vector<std::string> manifestURLs;
  std::vector<std::string> trustedKeys;
};

// Takes one updater flag at argv[i] (and its value, advancing i); false when argv[i] is none.
// Exits with a usage line when the value is missing.
bool parseUpdaterHostFlag(int argc, char** argv, int& i, UpdaterHostFlags& flags);
// The deployment's settings with what the flags replace. Pure.
ExtractorUpdater::Settings settingsFromFlags(const UpdaterHostFlags& flags);
// Makes the shared updater from the flags (before anything has used it). Main thread.
void configureUpdaterFromFlags(const UpdaterHostFlags& flags);
// Adds the "updater" command. Before the first input line.
void addUpdaterCommands(HeadlessHost& host);

}  // namespace nelm
