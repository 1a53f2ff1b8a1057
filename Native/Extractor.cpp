/*
 * Implements the `Extractor` module's script methods. Each builds the extractor's arguments,
 * starts one child run through `startExtractorRun` and settles the promise in a callback that
 * receives either a `RunFailure` or a parsed JSON document. `extract` and `resolveList` take the
 * identity of the tool file before the run and report success or failure against it to the shared
 * updater. `searchKind` reports nothing and turns every failure into an empty list. `search`
 * starts no run of its own but hands a search address to `resolveList`. The registration at the
 * end exports the four methods under their script signatures.
 */
#include "Native/Extractor.h"

#include <utility>
#include <variant>

#include "Framework/ModuleExportTable.h"
#include "Native/Extractor/ExtractorArguments.h"
#include "Native/Extractor/ExtractorResults.h"
#include "Native/Extractor/ExtractorRun.h"
#include "Native/Extractor/SearchText.h"
#include "Native/ExtractorUpdater/ExtractorTool.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/FileIdentity.h"

namespace nelm {

namespace {

// Rejects with the code "no_ytdlp" and no platform error.
void rejectNoExtractor(const RejectCallback& reject) { reject("no_ytdlp", "yt-dlp not found", std::nullopt); }

// `ranFile`: the extractor file as it was when the run started (the breaker judges only the file
// an outcome was measured on).
void reportOutcome(bool success, const std::optional<files::FileIdentity>& ranFile) {
  ExtractorUpdater::shared().recordExtractionOutcome(success, ranFile);
}

// Reports false and rejects with `failure`. A launch that failed for want of resources on this
// machine (a flood of runs, a full process table) is no run of the extractor: it reports nothing,
// so that it can never trip the breaker and roll back a sound extractor.
void failRun(const extractor::RunFailure& failure, const std::optional<files::FileIdentity>& ranFile,
             const RejectCallback& reject) {
  if (!failure.outOfResources) reportOutcome(false, ranFile);
  reject(failure.code, failure.message, failure.error);
}

Value emptyTrackList() { return Value{{"title", ""}, {"items", Value::array()}}; }

}  // namespace

void Extractor::extract(std::string videoId, ResolveCallback resolve, RejectCallback reject) {
  auto tool = ExtractorTool::path();
  if (!tool) return rejectNoExtractor(reject);
  // The identity is taken before the run starts, so the outcome is judged against the file that
  // actually ran, even if the tool file changes meanwhile.
  const auto ranFile = files::identity(*tool);
  // The callback owns the promise's callbacks and settles exactly one of them from the run's
  // result.
  auto settle = [ranFile, resolve = std::move(resolve), reject = std::move(reject)](extractor::RunResult run) {
    if (auto* failure = std::get_if<extractor::RunFailure>(&run)) return failRun(*failure, ranFile, reject);
    auto stream = extractor::resolvedStream(std::get<extractor::JsonDocument>(run).root);
    // Output that parsed but yields no stream counts as a failed run with "parse_failed".
    if (!stream) return failRun({"parse_failed", "no url in yt-dlp output", std::nullopt}, ranFile, reject);
    reportOutcome(true, ranFile);
    resolve(std::move(*stream));
  };
  extractor::startExtractorRun(std::move(*tool), extractor::extractArguments(videoId), "extract_failed", runLimit_,
                               std::move(settle));
}

void Extractor::search(std::string query, double limit, ResolveCallback resolve, RejectCallback reject) {
  std::string text = extractor::trimWhitespaceAndNewlines(query);
  // Empty text returns before `resolveList` looks up the tool, so it resolves even when no
  // extractor is installed.
  if (text.empty()) return resolve(emptyTrackList());
  // The count sits in the search address itself, and a limit of 0 lets `resolveList` keep every
  // entry it returns.
  resolveList(extractor::searchAddress(extractor::searchCount(limit), text), 0, std::move(resolve),
              std::move(reject));
}

void Extractor::searchKind(std::string query, std::string kind, double limit, ResolveCallback resolve,
                           RejectCallback reject) {
  auto tool = ExtractorTool::path();
  if (!tool) return rejectNoExtractor(reject);
  std::string text = extractor::trimWhitespaceAndNewlines(query);
  // This check comes after the tool lookup, so a missing extractor rejects even for empty text.
  if (text.empty()) return resolve(Value{{"items", Value::array()}});
  auto args = extractor::searchKindArguments(extractor::searchKindCount(limit),
                                             extractor::resultsPageAddress(text, kind));
  auto settle = [kind = std::move(kind), resolve = std::move(resolve)](extractor::RunResult run) {
    Value items = Value::array();
    // A failed run leaves `items` as the empty array.
    if (auto* document = std::get_if<extractor::JsonDocument>(&run)) items = extractor::kindItems(document->root, kind);
    resolve(Value{{"items", std::move(items)}});
  };
  // Every failure answers an empty list, so no failure code is ever read here.
  extractor::startExtractorRun(std::move(*tool), std::move(args), "", runLimit_, std::move(settle));
}

void Extractor::resolveList(std::string url, double limit, ResolveCallback resolve, RejectCallback reject) {
  auto tool = ExtractorTool::path();
  if (!tool) return rejectNoExtractor(reject);
  auto args = extractor::resolveListArguments(url, extractor::listRange(limit));
  const auto ranFile = files::identity(*tool);
  auto settle = [ranFile, resolve = std::move(resolve), reject = std::move(reject)](extractor::RunResult run) {
    if (auto* failure = std::get_if<extractor::RunFailure>(&run)) return failRun(*failure, ranFile, reject);
    simdjson::dom::object root;
    // The document's root must be a JSON object. An array or a scalar fails with "parse_failed".
    if (std::get<extractor::JsonDocument>(run).root.get_object().get(root) != simdjson::SUCCESS) {
      return failRun({"parse_failed", "bad yt-dlp output", std::nullopt}, ranFile, reject);
    }
    Value list = extractor::trackList(root);
    // The success is reported only after `trackList` has built the list, just before resolving.
    reportOutcome(true, ranFile);
    resolve(std::move(list));
  };
  extractor::startExtractorRun(std::move(*tool), std::move(args), "resolve_failed", runLimit_, std::move(settle));
}

namespace {

// Each signature string names the script-side selector and its argument types, in the order the
// C++ method takes them.
const ModuleRegistration initialize_Extractor = ModuleRegistration::of<Extractor>(
    "Extractor",
    ModuleExportTable{
        "",
        {
            exportMethod<&Extractor::extract>(
                "extract:(text)videoId resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
            exportMethod<&Extractor::search>("search:(text)query limit:(number)limit "
                                             "resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
            exportMethod<&Extractor::searchKind>(
                "searchKind:(text)query kind:(text)kind limit:(number)limit "
                "resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
            exportMethod<&Extractor::resolveList>("resolveList:(text)url limit:(number)limit "
                                                  "resolve:(ResolveCallback)resolve reject:(RejectCallback)reject"),
        },
    });

}  // namespace

}  // namespace nelm
