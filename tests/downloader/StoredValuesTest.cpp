// Stored values: one file per key in the data folder.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "tests/downloader/DownloaderFixture.h"
#include "tests/downloader/ScopedMount.h"

namespace nelm::test {
namespace {

class StoredValuesTest : public DownloaderFixture {
 protected:
  Value set(const std::string& key, const std::string& value) {
    // Both helpers wrap the resolve and reject pair in settle and take its value: set gives true
    // or false, and get gives the stored text or null.
    return settle([&](auto resolve, auto reject) { downloader->setJSON(key, value, resolve, reject); }).value;
  }
  Value get(const std::string& key) {
    return settle([&](auto resolve, auto reject) { downloader->getJSON(key, resolve, reject); }).value;
  }
  std::string appData() const { return data / "Nelm"; }
};

TEST_F(StoredValuesTest, KeysMapOntoFilesInTheDataFolder) {
  struct Case {
    std::string key;
    // As the rows show, "/" in a key becomes "_" and ".json" is added, so "../x" stays inside the
    // folder.
    std::string file;  // in the data folder
  } cases[] = {
      {"settings", "settings.json"},
      {"a/b", "a_b.json"},
      {"../x", ".._x.json"},
      {"", ".json"},
      {"Mixed Case ünï", "Mixed Case ünï.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::string value = "value of " + c.key;
    EXPECT_EQ(set(c.key, value), true);
    EXPECT_EQ(files::readFile(appData() + "/" + c.file), value);
    EXPECT_EQ(get(c.key), value);
  }
  EXPECT_EQ(get("a_b"), "value of a/b") << "\"/\" and \"_\" name the same file";
  EXPECT_FALSE(files::exists(data / "x.json"));
  // These calls also leave the Downloads folder in place.
  EXPECT_TRUE(files::isDirectory(appData() + "/Downloads"));
}

TEST_F(StoredValuesTest, ValuesComeBackExactly) {
  // The third value is built with an explicit length of 14, so the NUL byte and the "nul" after it
  // are kept.
  for (std::string value : {std::string(""), std::string("not json {"), std::string("line\nbreak\0nul", 14)}) {
    EXPECT_EQ(set("k", value), true);
    EXPECT_EQ(get("k"), value);
  }
  // A key that was never written reads as null.
  EXPECT_EQ(get("never-written"), nullptr);
}

TEST_F(StoredValuesTest, UnreadableOrInvalidContentReadsAsNull) {
  // A folder with the key's file name reads as null and refuses a write.
  files::createDirectories(appData() + "/folder.json");
  EXPECT_EQ(get("folder"), nullptr);
  EXPECT_EQ(set("folder", "v"), false) << "a failed write is reported";

  // The lone byte E9 is not valid UTF-8, so the content reads as null.
  files::writeInPlace(appData() + "/latin1.json", "caf\xe9");
  EXPECT_EQ(get("latin1"), nullptr);

  EXPECT_EQ(set("k", "kept"), true);
  // A refused write leaves the earlier value in place.
  EXPECT_EQ(set("k", "bad \xff text"), false);
  EXPECT_EQ(get("k"), "kept") << "text that is not UTF-8 is not written";
}

TEST_F(StoredValuesTest, AWriteTheFolderRefusesResolvesFalseAndKeepsTheValue) {
  struct Case {
    const char* what;
    ScopedMount::Kind kind;
    const char* reason;
  } cases[] = {
      {"a full disk", ScopedMount::Kind::tmpfs, "No space left on device"},
      {"a read-only folder", ScopedMount::Kind::readOnly, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files::createDirectories(appData() + "/Downloads");
    std::optional<ScopedMount> mount;
    if (c.kind == ScopedMount::Kind::tmpfs) {
      // The tmpfs is mounted first, so Downloads must be made again inside it and "old" is written
      // before the disk fills.
      mount.emplace(appData(), c.kind);
      files::createDirectories(appData() + "/Downloads");
    }
    EXPECT_EQ(set("k", "old"), true);
    if (c.kind == ScopedMount::Kind::tmpfs) {
      fillUp(appData());
    } else {
      // The read-only bind comes after "old" is written on the real folder.
      mount.emplace(appData(), c.kind);
    }
    // Both branches have set the mount by this point. GTEST_SKIP leaves the whole test, so the
    // other case is skipped too.
    if (!mount->mounted()) GTEST_SKIP() << "mounting needs root";

    std::vector<std::string> lines;
    Log::Capture capture([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(set("k", "a new value"), false);
    // Exactly one log line is written, naming the key and the system's error text.
    EXPECT_EQ(lines, std::vector<std::string>{std::string("[Nelm] stored value k not written: ") + c.reason});
    EXPECT_EQ(get("k"), "old");
  }
}

// The key "extractor-state" is kept apart from the state file: set reports true but changes
// nothing, and get gives null.
TEST_F(StoredValuesTest, TheUpdaterStateKeyNeverTouchesTheStateFile) {
  files::createDirectories(appData());
  std::string state = R"({"current": {"version": "2024.01.01"}})";
  files::writeInPlace(appData() + "/extractor-state.json", state);
  EXPECT_EQ(set("extractor-state", "{}"), true);
  EXPECT_EQ(files::readFile(appData() + "/extractor-state.json"), state);
  EXPECT_EQ(get("extractor-state"), nullptr);
  // With "/" mapped to "_", this key names extractor_state.json, not extractor-state.json.
  EXPECT_EQ(set("extractor/state", "v"), true);  // a different file
  EXPECT_EQ(files::readFile(appData() + "/extractor_state.json"), "v");
}

// Two writers loop over values of 200000 and 300000 bytes on one key while 300 reads must each
// return one value whole.
TEST_F(StoredValuesTest, ConcurrentWritersNeverGiveATornRead) {
  const std::string a(200000, 'a'), b(300000, 'b');
  set("shared", a);
  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  // Each writer captures its own value pointer by copy, because the loop variable moves on.
  for (const std::string* value : {&a, &b}) {
    writers.emplace_back([&, value] {
      while (!stop) set("shared", *value);
    });
  }
  int reads = 0;
  for (; reads < 300; ++reads) {
    Value read = get("shared");
    ASSERT_TRUE(read == a || read == b) << "torn read of " << read.get<std::string>().size() << " bytes";
  }
  stop = true;
  for (auto& writer : writers) writer.join();
  // Afterwards no name in the folder may start with ".tmp".
  for (const auto& name : files::listDirectory(appData())) EXPECT_NE(name.rfind(".tmp", 0), 0u) << name;
}

}  // namespace
}  // namespace nelm::test
