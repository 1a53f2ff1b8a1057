/*
 * Builds a throwaway web site under `root_`. ffmpeg renders each track into a file, and each page
 * becomes HTML with one <audio> per source. media_server.py is then started on the root. `base_`
 * is set only when the server prints its port, so ready() covers the whole chain, and any earlier
 * failure returns before the server starts. Free helpers list matching files, copy yt-dlp into
 * place and measure the sound server's null-sink level.
 */
#include "MediaSite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sys/stat.h>

#include <cstring>
#include <variant>
#include <vector>

#include "Platform/ChildProcess.h"
#include "Platform/Files.h"
#include "ReadyLineServer.h"

namespace nelm::test {

namespace {

// A 440 Hz sine lasting `track.seconds`; std::to_string turns 2.5 into "duration=2.500000".
bool writeTrack(const std::string& path, const SiteTrack& track) {
  std::vector<std::string> args{"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=" + std::to_string(track.seconds)};
  // The ".webm" suffix alone chooses live Opus. Other names get AAC in the container ffmpeg picks
  // from the extension.
  const bool live = path.size() > 5 && path.compare(path.size() - 5, 5, ".webm") == 0;
  if (live) args.insert(args.end(), {"-c:a", "libopus", "-b:a", "48k", "-live", "1"});
  else args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
  // +faststart moves the index before the audio. It is left out when `indexAtEnd` asks for the
  // plain layout, and for live files.
  if (!track.indexAtEnd && !live) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(path);
  // Success means ffmpeg ran within 120 s and exited successfully.
  auto result = runChild("/usr/bin/ffmpeg", args, {.timeout = std::chrono::seconds(120)});
  return std::holds_alternative<ChildResult>(result) && std::get<ChildResult>(result).end.succeeded();
}

}  // namespace

// With `slowSecond`, "b.m4a" appears in the page as "slow/b.m4a", while the file is still written
// as "b.m4a" under the root.
MediaSite::MediaSite(const SiteTrack& first, const SiteTrack& second, bool slowSecond)
    : MediaSite({first, second}, {{"page.html", "Two tones", {first.name, (slowSecond ? "slow/" : "") + second.name}}}) {}

MediaSite::MediaSite(const std::vector<SiteTrack>& tracks, const std::vector<SitePage>& pages) {
  for (const auto& track : tracks) {
    // Returns at the first failure, so the server never starts and ready() stays false.
    if (!files::createDirectories(files::folderOf(file(track.name))) || !writeTrack(file(track.name), track)) {
      ADD_FAILURE() << "ffmpeg could not write " << track.name;
      return;
    }
  }
  for (const auto& page : pages) {
    std::string text = "<!DOCTYPE html><html><head><title>" + page.title + "</title></head><body>\n";
    for (const auto& source : page.sources) text += "<audio controls src=\"" + source + "\"></audio>\n";
    text += "</body></html>\n";
    if (!files::createDirectories(files::folderOf(file(page.path))) || !files::writeInPlace(file(page.path), text)) {
      ADD_FAILURE() << "cannot write " << page.path;
      return;
    }
  }
  const std::string script = std::string(NELM_TEST_SOURCE_DIR) + "/tests/host/e2e/media_server.py";
  // Blocks until the script prints its first line, which is taken as the port.
  ReadyLineServer server = startReadyLineServer({"/usr/bin/python3", script.c_str(), root_.path().c_str()});
  server_ = std::move(server.process);
  if (!server.readyLine.empty()) base_ = "http://127.0.0.1:" + server.readyLine + "/";
}

MediaSite::~MediaSite() {
  // `server_` is null when construction returned early.
  if (!server_) return;
  g_subprocess_force_exit(server_.get());
  g_subprocess_wait(server_.get(), nullptr, nullptr);
}

// The length check keeps prefix and suffix from overlapping: prefix "ab" with suffix "ba" rejects
// "aba" (3 < 4).
std::vector<std::string> filesNamed(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> names;
  for (const auto& name : files::listDirectory(folder)) {
    if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool installSystemExtractor(const std::string& dataHome) {
  const std::string bin = dataHome + "/Nelm/bin";
  // Stops at the first failing step; 0755 makes the copy executable.
  return files::createDirectories(bin) && files::copyFile("/usr/bin/yt-dlp", bin + "/yt-dlp") &&
         ::chmod((bin + "/yt-dlp").c_str(), 0755) == 0;
}

std::optional<double> sinkLevel(double seconds) {
  constexpr int kRate = 44100;
  // Mono s16le at 44100 Hz is 2 bytes a sample: 1.5 s is 66150 samples, or 132300 bytes.
  const gsize bytes = static_cast<gsize>(seconds * kRate) * 2;
  GError* error = nullptr;
  GObjectRef<GSubprocess> recorder(g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
      "/usr/bin/parec", "-d", "null.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=44100",
      "--latency-msec=50", nullptr));
  if (!recorder) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::vector<std::int16_t> samples(bytes / 2);
  gsize read = 0;
  // Blocks until every byte arrives or the stream ends; the recorder is stopped either way.
  gboolean ok = g_input_stream_read_all(g_subprocess_get_stdout_pipe(recorder.get()), samples.data(), bytes, &read,
                                        nullptr, &error);
  g_clear_error(&error);
  g_subprocess_force_exit(recorder.get());
  g_subprocess_wait(recorder.get(), nullptr, nullptr);
  // A short read means the recording ended early, so there is no level to report.
  if (!ok || read < bytes) return std::nullopt;
  double sum = 0;
  for (std::int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  // Normalised to full scale 32768: a full-scale square wave gives 0 dBFS and half amplitude about
  // -6 dB. Pure silence is reported as -200 because log10(0) has no value.
  double rms = std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
  return rms > 0 ? 20 * std::log10(rms) : -200.0;
}

}  // namespace nelm::test
