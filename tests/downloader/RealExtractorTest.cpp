// One download through Debian's real yt-dlp as the managed extractor, from a loopback server.

#include <gtest/gtest.h>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "tests/downloader/DownloaderFixture.h"
#include "tests/downloader/LineProcess.h"

namespace nelm::test {
namespace {

using RealExtractorTest = DownloaderFixture;

TEST_F(RealExtractorTest, DownloadsAGeneratedTrackFromLoopback) {
  // Both tools must be installed, or the test is skipped.
  if (!files::isExecutable("/usr/bin/yt-dlp") || !files::isExecutable("/usr/bin/ffmpeg")) {
    GTEST_SKIP() << "needs Debian's yt-dlp and ffmpeg (tools/install-deps.sh)";
  }
  TempDir site;
  // ffmpeg makes a 3-second 440 Hz sine wave as AAC in track.m4a, which the loopback server then
  // serves.
  auto made = runChild("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=3", "-c:a", "aac", site / "track.m4a"});
  // runChild gives a variant; only a ChildResult whose end succeeded counts as made.
  ASSERT_TRUE(std::holds_alternative<ChildResult>(made) && std::get<ChildResult>(made).end.succeeded());
  LineProcess server({"/usr/bin/python3", NELM_TEST_SOURCE_DIR "/tests/downloader/serve_folder.py", site.path()});
  // The server's first line is its port. An empty line means it ended or said nothing for 20 s.
  std::string port = server.readLine();
  ASSERT_FALSE(port.empty());

  files::createDirectories(data / "Nelm/bin");
  // The system yt-dlp is copied to extractorPath, under data/Nelm/bin, so it runs as the managed
  // extractor.
  ASSERT_TRUE(files::copyFile("/usr/bin/yt-dlp", extractorPath()));
  std::string url = "http://127.0.0.1:" + port + "/track.m4a";
  downloader->start("real-1", url, "Sine", "Generator", 3);

  auto ends = sink->waitFor("onDownloadDone", 1, std::chrono::seconds(120));
  // On failure the message shows the first error's body, or "no end" when none came either.
  ASSERT_EQ(ends.size(), 1u) << (sink->named("onDownloadError").empty()
                                     ? "no end"
                                     : sink->named("onDownloadError")[0].body->dump());
  // The media keeps the id plus the served container's extension and must match the served file
  // byte for byte.
  std::string media = downloads() + "/real-1.m4a";
  EXPECT_EQ(ends[0].body, (Value{{"id", "real-1"}, {"path", media}}));
  EXPECT_EQ(files::readFile(media), files::readFile(site / "track.m4a"));

  auto progress = sink->named("onDownloadProgress");
  ASSERT_FALSE(progress.empty());
  double size = static_cast<double>(files::size(media).value_or(0));
  // The last progress event reports downloaded and total both equal to the file's size, and
  // percent 1.0.
  EXPECT_EQ(progress.back().body, (Value{{"id", "real-1"}, {"downloaded", size}, {"total", size}, {"percent", 1.0}}));

  // The record holds what start was given (title, artist, duration) and the URL.
  EXPECT_EQ(Value::parse(files::readFile(downloads() + "/real-1.json").value_or("null")),
            (Value{{"id", "real-1"}, {"title", "Sine"}, {"artist", "Generator"}, {"duration", 3}, {"url", url}}));
}

// A page whose only audio is an mp3: the extractor downloads it and exits 0, but the container is
// none that the library lists, so the download ends as one without a file and leaves nothing.
TEST_F(RealExtractorTest, AnMp3PageEndsWithoutAFileAndLeavesNothing) {
  if (!files::isExecutable("/usr/bin/yt-dlp") || !files::isExecutable("/usr/bin/ffmpeg")) {
    GTEST_SKIP() << "needs Debian's yt-dlp and ffmpeg (tools/install-deps.sh)";
  }
  TempDir site;
  auto made = runChild("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "sine=frequency=440:duration=3", "-c:a", "libmp3lame", site / "track.mp3"});
  ASSERT_TRUE(std::holds_alternative<ChildResult>(made) && std::get<ChildResult>(made).end.succeeded());
  // The page's only audio is an audio element pointing at the mp3.
  ASSERT_TRUE(files::writeInPlace(site / "page.html",
                                  "<html><head><title>Song</title></head><body>"
                                  "<audio controls src=\"track.mp3\"></audio></body></html>"));
  LineProcess server({"/usr/bin/python3", NELM_TEST_SOURCE_DIR "/tests/downloader/serve_folder.py", site.path()});
  std::string port = server.readLine();
  ASSERT_FALSE(port.empty());

  files::createDirectories(data / "Nelm/bin");
  ASSERT_TRUE(files::copyFile("/usr/bin/yt-dlp", extractorPath()));
  downloader->start("real-mp3", "http://127.0.0.1:" + port + "/page.html", "Song", "Site", 3);

  auto errors = sink->waitFor("onDownloadError", 1, std::chrono::seconds(120));
  ASSERT_EQ(errors.size(), 1u) << (sink->named("onDownloadDone").empty() ? "no end" : "done");
  // The message gives the extractor's exit status 0, because the extractor itself succeeded.
  EXPECT_EQ(errors[0].body, (Value{{"id", "real-mp3"}, {"message", "yt-dlp exited 0"}}));
  std::vector<std::string> left;
  // Any name of the form "real-mp3." counts: media, partial and record files alike.
  for (const auto& name : files::listDirectory(downloads())) {
    if (name.starts_with("real-mp3.")) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "no file of the id stays";
}

}  // namespace
}  // namespace nelm::test
