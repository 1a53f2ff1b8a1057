#pragma once
// Fixtures for the updater's tests: a loopback HTTP server, a signing key pair, fake extractors
// and manifest text.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Value.h"
#include "Native/ExtractorUpdater/ManifestTrust.h"
#include "Platform/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

// tests/updater/loopback_server.py on 127.0.0.1, at a port the system picks. Files are served
// from root()/files; routes() changes answers per path (see the script). Stopped on release.
class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // Writes `bytes` as the file served at `path` ("/a/b.json").
  void put(const std::string& path, const std::string& bytes) const;
  void putFile(const std::string& path, const std::string& sourceFile) const;
  void remove(const std::string& path) const;
  // Replaces the special answers (a JSON object from path to answer).
  void setRoutes(const Value& routes) const;
  // Lets the requests held by the route {"hold": name} be answered.
  void openGate(const std::string& name) const;
  // Every path requested so far, in order.
  std::vector<std::string> requests() const;
  int requestCount(const std::string& path) const;
  void clearRequests() const;
  // The bytes an endless answer at `path` handed out before its client went away (the latest
  // such answer), once the server has noted them; nothing until then.
  std::optional<std::uint64_t> endlessBytesSent(const std::string& path) const;
  // Stops the server: later requests are refused.
  void stop();

 private:
  TempDir root_;
  std::shared_ptr<ChildProcess> process_;
  int port_ = 0;
};

// A tmpfs of a given size mounted on a fresh folder for the life of the object, to show what a
// full disk does. Mounting needs root (CI runs as root): `mounted()` is false where it failed,
// and the test then skips. Unmounted (lazily, so a file still open cannot keep it) on release.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(std::uint64_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// A file that can still be read but no longer replaced, for the life of the object: immutable
// (chattr +i), or a mount point (the file bind-mounted read-only onto itself), so a rename over
// it fails as it does for a full disk or a read-only file. Both need root, the first also a file
// system that keeps the flag (ext4 does, tmpfs does not): `made()` is false where it was refused,
// and the test then skips. Undone on release.
class UnreplaceableFile {
 public:
  enum class Kind { immutable, mountPoint };
  UnreplaceableFile(std::string path, Kind kind);
  ~UnreplaceableFile();
  UnreplaceableFile(const UnreplaceableFile&) = delete;
  UnreplaceableFile& operator=(const UnreplaceableFile&) = delete;
  bool made() const { return made_; }

 private:
  std::string path_;
  Kind kind_;
  bool made_ = false;
};

// An Ed25519 key pair made for the test.
class SigningKey {
 public:
  SigningKey();
  std::string publicKeyBase64() const;
  ManifestTrust::Keys keys() const;
  // The detached signature of `bytes` in standard base64 (88 characters).
  std::string sign(const std::string& bytes) const;

 private:
  unsigned char publicKey_[32];
  unsigned char secretKey_[64];
};

struct FakeTool {
  std::string path;
  std::string sha256;
  std::int64_t size = 0;
};

// Writes a fake extractor that prints `version` for --version and exits with `exitStatus`;
// `padding` extra bytes make it as large as wanted.
FakeTool makeFakeExtractor(const std::string& path, const std::string& version, int exitStatus = 0,
                           std::size_t padding = 0);

// The file's SHA-256 digest, or "<none>" when it cannot be read: what tests compare executables by.
std::string digestOf(const std::string& path);

// One manifest tool entry.
Value toolEntry(const std::string& version, const FakeTool& tool, const std::vector<std::string>& urls,
                const std::string& name = "yt-dlp", const std::string& floor = "");
// A whole manifest document.
std::string manifestText(std::int64_t serial, const std::vector<Value>& tools, bool killSwitch = false);

}  // namespace nelm::test

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Log.h"

namespace nelm::test {

inline constexpr const char* kPrimaryPath = "/extractor/stable/manifest.json";
inline constexpr const char* kMirrorPath = "/extractor-dist/extractor/stable/manifest.json";
inline constexpr double kFixedNow = 1800000000.25;

// A data folder of its own, a loopback update host serving manifests signed by a key made for
// the test, captured log lines, and updater objects made against all of it.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest();
  // Runs what the test's checks posted to the main context and no one waited for (change
  // notices), so none of it reaches the next test's observers.
  ~UpdaterTest() override;

  // An updater whose manifest addresses are the server's primary and mirror paths, trusting
  // `key`, with the clock at kFixedNow and a monitor that never reports. `adjust` may change more.
  std::shared_ptr<ExtractorUpdater> makeUpdater(
      const std::function<void(ExtractorUpdater::Settings&)>& adjust = {});
  // Runs one check on the updater's queue and waits for it.
  static void runCheck(ExtractorUpdater& updater);

  // Serves `manifest` signed by `key` at `path` (+ ".sig").
  void publish(const std::string& manifest, const std::string& path = kPrimaryPath);
  // Makes a fake extractor and serves it at "/tools/<file name>".
  FakeTool serveTool(const std::string& fileName, const std::string& version, int exitStatus = 0);

  std::string binFile(const std::string& name) const { return ExtractorUpdater::binDir() + "/" + name; }
  std::vector<std::string> logLines();
  void clearLogLines();
  std::vector<std::string> tmpEntries() const;

  TempDir data_;
  TempDir scratch_;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path()};
  LoopbackServer server_;
  SigningKey key_;

 private:
  std::mutex logMutex_;
  std::vector<std::string> log_;
  Log::Capture capture_{[this](const std::string& line) {
    std::lock_guard lock(logMutex_);
    log_.push_back(line);
  }};
};

// A network monitor driven by the test.
class ManualNetworkMonitor : public NetworkMonitor {
 public:
  void start(Handler handler) override;
  // Calls the handler as the system monitor would (from the calling thread).
  void report(bool usable);
  int starts() const;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  int starts_ = 0;
};

}  // namespace nelm::test
