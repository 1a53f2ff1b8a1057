/*
 * Builds the product's updater settings and holds the one shared instance. Also supplies small
 * helpers: folder paths under appDataDir, queued work, the change notice and signature checks.
 * configureShared and shared meet through a mutex-guarded SharedSettings record. Settings stored
 * before the first shared() replace the deployment ones, and after that configureShared refuses.
 * The constructor fills every empty function member from deployment() before it makes the path
 * monitor.
 */
#include "Native/ExtractorUpdater/ExtractorUpdater.h"

#include <sodium.h>

#include <chrono>

#include "BuildConfig.h"
#include "Platform/AppData.h"
#include "Platform/Files.h"
#include "Platform/NotificationCenter.h"

namespace nelm {

namespace {

double systemClock() {
  using namespace std::chrono;
  // Seconds since the epoch as a double, keeping the sub-second fraction.
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Uniform over the closed range 0...10800, from the system's random source (getrandom).
double systemJitterDraw() {
  // When libsodium cannot initialise, the draw is 0, so the throttle then waits the full 86400
  // seconds.
  if (sodium_init() < 0) return 0;
  std::uint64_t bits = 0;
  randombytes_buf(&bits, sizeof bits);
  // 53 bits fit a double exactly, so the ratio spans 0 to 1 inclusive; all bits set gives 1.0,
  // that is 10800.
  constexpr std::uint64_t kTop = (std::uint64_t{1} << 53) - 1;
  return static_cast<double>(bits & kTop) / static_cast<double>(kTop) * 10800.0;
}

std::mutex& sharedSettingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// The settings the shared instance is made from; `made` once it exists.
struct SharedSettings {
  std::optional<ExtractorUpdater::Settings> settings;
  bool made = false;
};

SharedSettings& sharedSettings() {
  static SharedSettings value;
  return value;
}

}  // namespace

ExtractorUpdater::Settings ExtractorUpdater::Settings::deployment() {
  Settings settings;
  // Tried in this order, primary host first; each signature address is its manifest address plus
  // ".sig".
  settings.manifestURLs = {std::string(build::kManifestPrimaryHost) + "/extractor/stable/manifest.json",
                           std::string(build::kManifestMirrorHost) + "/extractor-dist/extractor/stable/manifest.json"};
  settings.clock = systemClock;
  settings.drawThrottleJitter = systemJitterDraw;
  settings.makePathMonitor = makeSystemNetworkMonitor;
  return settings;
}

ExtractorUpdater& ExtractorUpdater::shared() {
  // Never destroyed: it lives until the process ends, and leaving the process must not wait for
  // a check that is still downloading. The holder is deliberately never freed.
  static ExtractorUpdater& instance = [] () -> ExtractorUpdater& {
    Settings settings = Settings::deployment();
    {
      std::lock_guard lock(sharedSettingsMutex());
      // Stored settings replace all deployment values; setting `made` under the lock makes later
      // configureShared calls return false.
      if (sharedSettings().settings) settings = *sharedSettings().settings;
      sharedSettings().made = true;
    }
    // The heap shared_ptr is released and never deleted, so its count never drops to zero and
    // weak_from_this keeps working.
    auto holder = std::make_unique<std::shared_ptr<ExtractorUpdater>>(create(std::move(settings)));
    return **holder.release();
  }();
  return instance;
}

bool ExtractorUpdater::configureShared(Settings settings) {
  std::lock_guard lock(sharedSettingsMutex());
  if (sharedSettings().made) return false;
  sharedSettings().settings = std::move(settings);
  return true;
}

std::shared_ptr<ExtractorUpdater> ExtractorUpdater::create(Settings settings) {
  // make_shared is needed for enable_shared_from_this; only this class can build the MakeKey.
  return std::make_shared<ExtractorUpdater>(MakeKey{}, std::move(settings));
}

ExtractorUpdater::ExtractorUpdater(MakeKey, Settings settings) : settings_(std::move(settings)) {
  Settings defaults = Settings::deployment();
  // Empty manifestURLs are not filled in; only the three function members are.
  if (!settings_.clock) settings_.clock = defaults.clock;
  if (!settings_.drawThrottleJitter) settings_.drawThrottleJitter = defaults.drawThrottleJitter;
  if (!settings_.makePathMonitor) settings_.makePathMonitor = defaults.makePathMonitor;
  manifestURLs_ = settings_.manifestURLs;
  // The monitor is made once here but not started.
  pathMonitor_ = settings_.makePathMonitor();
}

ExtractorUpdater::~ExtractorUpdater() = default;

std::string ExtractorUpdater::binDir() { return files::join(appDataDir(), "bin"); }
std::string ExtractorUpdater::tmpDir() { return files::join(appDataDir(), "tmp"); }
std::string ExtractorUpdater::lockURL() { return files::join(appDataDir(), "updater.lock"); }
std::string ExtractorUpdater::stateURL() { return files::join(appDataDir(), "extractor-state.json"); }

void ExtractorUpdater::ensureDirs() {
  // appDataDir first, since bin and tmp lie inside it.
  for (const auto& folder : {appDataDir(), binDir(), tmpDir()}) files::createDirectories(folder);
}

void ExtractorUpdater::enqueue(std::function<void(ExtractorUpdater&)> action) {
  // The block holds the updater only weakly, so queued work never keeps a released updater alive.
  work_.async([weak = weak_from_this(), action = std::move(action)] {
    if (auto updater = weak.lock()) action(*updater);
  });
}

void ExtractorUpdater::postDidChange() {
  MainQueue::async([] { NotificationCenter::defaultCenter().post(didChange); });
}

bool ExtractorUpdater::verifySignature(const std::string& manifest, const std::string& signature) const {
  // Given keys replace the built-in ones rather than adding to them.
  if (settings_.trustedKeys) return ManifestTrust::verify(manifest, signature, *settings_.trustedKeys);
  return ManifestTrust::verify(manifest, signature);
}

void ExtractorUpdaterBridge::kickoffAtLaunch() { ExtractorUpdater::shared().prefetchAtLaunch(); }

void ExtractorUpdaterBridge::checkNow() { ExtractorUpdater::shared().checkNow(); }

}  // namespace nelm
