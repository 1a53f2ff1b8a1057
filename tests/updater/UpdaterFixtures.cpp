/*
 * Implements the fixtures behind the updater tests. LoopbackServer runs a Python script as a child
 * process and is driven entirely through files in its temporary root: served files, routes, gates,
 * and request and byte logs. SmallTmpfs and UnreplaceableFile use mount(2) and inode-flag ioctls,
 * record whether they succeeded and undo themselves on release. SigningKey signs with libsodium
 * Ed25519 and emits base64, which `publish` pairs with manifests from `manifestText`. UpdaterTest
 * then builds updaters whose settings point at that server and key, with a fixed clock.
 */
#include "tests/updater/UpdaterFixtures.h"

#include <glib.h>
#include <sodium.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Dispatch.h"
#include "Platform/Files.h"
#include "Platform/UniqueFd.h"

namespace nelm::test {

namespace {

// `sodium_base64_encoded_len` counts the trailing NUL, so the buffer is cut at the first '\0'. A
// 64-byte signature gets an 89-byte buffer and yields 88 characters.
std::string base64(const unsigned char* bytes, std::size_t length) {
  std::string text(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, length, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.find('\0'));
  return text;
}

}  // namespace

LoopbackServer::LoopbackServer() {
  files::createDirectories(root_ / "files");
  // The text and its mutex are shared pointers captured by value, so the output handler keeps them
  // alive whatever thread calls it and whenever it is called.
  auto portText = std::make_shared<std::string>();
  auto mutex = std::make_shared<std::mutex>();
  process_ = ChildProcess::create("/usr/bin/python3",
                                  {NELM_TEST_SOURCE_DIR "/tests/updater/loopback_server.py", root_.path()});
  process_->setOutputHandler([portText, mutex](std::string_view chunk) {
    std::lock_guard lock(*mutex);
    portText->append(chunk);
  });
  // Aborts if the script cannot be started, or if it prints no complete line within 30 seconds.
  if (process_->launch()) std::abort();
  const bool started = waitUntil(
      [&] {
        std::lock_guard lock(*mutex);
        return portText->find('\n') != std::string::npos;
      },
      std::chrono::seconds(30));
  if (!started) std::abort();
  std::lock_guard lock(*mutex);
  // `atoi` reads the leading digits of the first line: "41233\n" gives port 41233.
  port_ = std::atoi(portText->c_str());
}

LoopbackServer::~LoopbackServer() { stop(); }

// Can be called more than once: after the first call `process_` is null, and the destructor calls
// it again.
void LoopbackServer::stop() {
  if (!process_) return;
  process_->terminate();
  process_->waitUntilExit();
  process_.reset();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackServer::put(const std::string& path, const std::string& bytes) const {
  // "/a/b.json" maps to "<root>/files/a/b.json", and any missing parent folders are created first.
  const std::string target = root_.path() + "/files" + path;
  files::createDirectories(files::folderOf(target));
  files::writeInPlace(target, bytes);
}

void LoopbackServer::putFile(const std::string& path, const std::string& sourceFile) const {
  const std::string target = root_.path() + "/files" + path;
  files::createDirectories(files::folderOf(target));
  files::copyFile(sourceFile, target);
}

void LoopbackServer::remove(const std::string& path) const { files::remove(root_.path() + "/files" + path, true); }

// Written atomically, so the script reads either the old or the new whole routes file.
void LoopbackServer::setRoutes(const Value& routes) const { files::writeAtomically(root_ / "routes.json", routes.dump()); }

void LoopbackServer::openGate(const std::string& name) const {
  files::createDirectories(root_ / "gates");
  // An empty file named after the gate; its presence is the signal.
  files::writeInPlace(root_ / ("gates/" + name), "");
}

std::vector<std::string> LoopbackServer::requests() const {
  std::vector<std::string> lines;
  // A missing log means no requests yet and gives an empty list.
  std::istringstream log(files::readFile(root_ / "requests.log").value_or(""));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

int LoopbackServer::requestCount(const std::string& path) const {
  auto all = requests();
  // Counts exact path matches only, so a query string or a ".sig" suffix is a different path.
  return static_cast<int>(std::count(all.begin(), all.end(), path));
}

void LoopbackServer::clearRequests() const { files::remove(root_ / "requests.log", true); }

std::optional<std::uint64_t> LoopbackServer::endlessBytesSent(const std::string& path) const {
  std::optional<std::uint64_t> sent;
  std::istringstream log(files::readFile(root_ / "sent.log").value_or(""));
  std::string loggedPath;
  std::uint64_t bytes = 0;
  // The log holds "path bytes" pairs. The last pair for `path` wins, and reading stops at the
  // first pair that does not parse.
  while (log >> loggedPath >> bytes) {
    if (loggedPath == path) sent = bytes;
  }
  return sent;
}

SmallTmpfs::SmallTmpfs(std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // Any mount failure, such as running without root, leaves `mounted_` false rather than failing
  // the test.
  mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallTmpfs::~SmallTmpfs() {
  // Detached unmount, so a file still open in the tmpfs cannot keep it mounted.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

namespace {

// Sets or clears the immutable flag of `path`; false when the file system or the process refuses.
bool setImmutable(const std::string& path, bool on) {
  // O_NONBLOCK keeps the open from blocking on special files; the current flags are read first so
  // only the immutable bit changes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace

UnreplaceableFile::UnreplaceableFile(std::string path, Kind kind) : path_(std::move(path)), kind_(kind) {
  const char* file = path_.c_str();
  if (kind_ == Kind::immutable) {
    made_ = setImmutable(path_, true);
    return;
  }
  // Bind-mounts the file onto itself, then remounts that bind read-only. If the remount fails the
  // bind is detached, so a half-made mount is never left behind.
  made_ = ::mount(file, file, nullptr, MS_BIND, nullptr) == 0;
  if (made_ && ::mount(nullptr, file, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    ::umount2(file, MNT_DETACH);
    made_ = false;
  }
}

// Undoes only what the constructor managed to do.
UnreplaceableFile::~UnreplaceableFile() {
  if (!made_) return;
  if (kind_ == Kind::immutable) {
    setImmutable(path_, false);
  } else {
    ::umount2(path_.c_str(), MNT_DETACH);
  }
}

SigningKey::SigningKey() {
  // libsodium must initialize before any key is made; failure aborts the test binary.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(publicKey_, secretKey_);
}

std::string SigningKey::publicKeyBase64() const { return base64(publicKey_, sizeof publicKey_); }

ManifestTrust::Keys SigningKey::keys() const {
  ManifestTrust::PublicKey key;
  // Copies the 32-byte public key into the type the updater trusts and returns it as a one-key
  // list.
  std::copy(std::begin(publicKey_), std::end(publicKey_), key.begin());
  return {key};
}

std::string SigningKey::sign(const std::string& bytes) const {
  unsigned char signature[crypto_sign_BYTES];
  // A detached signature, without the message, of exactly `bytes`: any added byte, even a line
  // feed, changes what verifies.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       secretKey_);
  return base64(signature, sizeof signature);
}

FakeTool makeFakeExtractor(const std::string& path, const std::string& version, int exitStatus, std::size_t padding) {
  std::string bytes = files::readFile(NELM_FAKE_EXTRACTOR).value();
  // The padding bytes and trailer lines come after the real fake-extractor bytes, so every
  // version, exit status or padding gives a different digest and size. `value()` throws if
  // NELM_FAKE_EXTRACTOR cannot be read.
  bytes.append(padding, '\x5a');
  bytes += "\nNELM-FAKE-VERSION=" + version + "\nNELM-FAKE-EXIT=" + std::to_string(exitStatus) + "\n";
  files::writeInPlace(path, bytes);
  files::setPermissions(path, 0755);
  // The digest is taken from the written file, and the size is the byte count, so both match what
  // the server hands out.
  return FakeTool{path, ExtractorUpdater::sha256Hex(path).value(), static_cast<std::int64_t>(bytes.size())};
}

std::string digestOf(const std::string& path) { return ExtractorUpdater::sha256Hex(path).value_or("<none>"); }

Value toolEntry(const std::string& version, const FakeTool& tool, const std::vector<std::string>& urls,
                const std::string& name, const std::string& floor) {
  // Every field except name, version, floor, digest, size and URLs is fixed, and "exec" always
  // equals the tool name.
  return Value{{"name", name},           {"version", version}, {"floor", floor},       {"sha256", tool.sha256},
               {"size", tool.size},      {"arch", "x86_64"},   {"min_macos", "14.0"}, {"needs_rosetta", false},
               {"exec", name},           {"urls", urls}};
}

std::string manifestText(std::int64_t serial, const std::vector<Value>& tools, bool killSwitch) {
  Value manifest{{"schema", 1}, {"serial", serial}, {"min_app", "0.1"}, {"kill_switch", killSwitch},
                 {"tools", tools}};
  // Pretty-printed with a final line feed; `publish` signs these exact bytes.
  return manifest.dump(2) + "\n";
}

}  // namespace nelm::test

namespace nelm::test {

UpdaterTest::UpdaterTest() = default;

UpdaterTest::~UpdaterTest() {
  // Runs pending events on the default GLib context without blocking until none are left.
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

std::shared_ptr<ExtractorUpdater> UpdaterTest::makeUpdater(const std::function<void(ExtractorUpdater::Settings&)>& adjust) {
  ExtractorUpdater::Settings settings = ExtractorUpdater::Settings::deployment();
  settings.manifestURLs = {server_.url(kPrimaryPath), server_.url(kMirrorPath)};
  settings.trustedKeys = key_.keys();
  settings.clock = [] { return kFixedNow; };
  settings.makePathMonitor = [] { return std::make_unique<ManualNetworkMonitor>(); };
  // `adjust` runs after every default is set, so it can override any of them.
  if (adjust) adjust(settings);
  return ExtractorUpdater::create(std::move(settings));
}

void UpdaterTest::runCheck(ExtractorUpdater& updater) {
  // `sync` blocks until the check has finished on the updater's work queue, so tests can assert
  // straight after.
  updater.work().sync([&] { updater.runCheck(); });
}

void UpdaterTest::publish(const std::string& manifest, const std::string& path) {
  server_.put(path, manifest);
  // The signature is made over the same string that is served, and its file is the manifest path
  // plus ".sig".
  server_.put(path + ".sig", key_.sign(manifest));
}

FakeTool UpdaterTest::serveTool(const std::string& fileName, const std::string& version, int exitStatus) {
  FakeTool tool = makeFakeExtractor(scratch_ / fileName, version, exitStatus);
  server_.putFile("/tools/" + fileName, tool.path);
  return tool;
}

std::vector<std::string> UpdaterTest::logLines() {
  std::lock_guard lock(logMutex_);
  // Returns a copy taken under the lock that the log capture also takes when it appends lines.
  return log_;
}

void UpdaterTest::clearLogLines() {
  std::lock_guard lock(logMutex_);
  log_.clear();
}

std::vector<std::string> UpdaterTest::tmpEntries() const { return files::listDirectory(ExtractorUpdater::tmpDir()); }

void ManualNetworkMonitor::start(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  // `starts_` counts how many times the updater started this monitor.
  ++starts_;
}

void ManualNetworkMonitor::report(bool usable) {
  // The handler is copied under the lock and called after releasing it, so the handler may call
  // back into this monitor without deadlocking.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(usable);
}

int ManualNetworkMonitor::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace nelm::test
