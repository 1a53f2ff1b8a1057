#pragma once
// What the player's end-to-end tests play: generated audio files and a web page with two <audio>
// elements, served by a loopback web server of the test's own (media_server.py), plus the
// listening side of the private sound server (the level that reaches its null sink).

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/GObjectRef.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {

struct SiteTrack {
  std::string name;  // file name below the site's root; a ".webm" one is Opus written as a live
                     // stream: no length in its header, so the engine learns it while playing
  double seconds;    // length of its 440 Hz tone
  bool indexAtEnd = false;  // its index (the "moov" box) after the audio, as a plain ffmpeg run writes it
};

// A web page of the site: <audio> elements whose sources are addresses relative to the page.
struct SitePage {
  std::string path;                  // below the site's root, e.g. "a/mix.html"
  std::string title;                 // its <title>
  std::vector<std::string> sources;  // one <audio> each, in order
};

class MediaSite {
 public:
  // Generates `tracks` with ffmpeg (their names may hold folders), writes `pages` and starts the
  // server; `ready()` tells whether all worked.
  MediaSite(const std::vector<SiteTrack>& tracks, const std::vector<SitePage>& pages);
  // Writes page.html listing `first` and `second` (second served slowly when `slowSecond`),
  // generates both tracks with ffmpeg and starts the server; `ready()` tells whether all worked.
  MediaSite(const SiteTrack& first, const SiteTrack& second, bool slowSecond = false);
  // Stops the server.
  ~MediaSite();
  MediaSite(const MediaSite&) = delete;
  MediaSite& operator=(const MediaSite&) = delete;

  bool ready() const { return !base_.empty(); }
  // "http://127.0.0.1:PORT/" + path.
  std::string address(const std::string& path) const { return base_ + path; }
  // The file's path on disk.
  std::string file(const std::string& name) const { return root_.path() + "/" + name; }

 private:
  TempDir root_;
  GObjectRef<GSubprocess> server_;
  std::string base_;
};

// The names of the files in `folder` that begin with `prefix` and end with `suffix`, sorted.
std::vector<std::string> filesNamed(const std::string& folder, const std::string& prefix, const std::string& suffix);

// Copies Debian's yt-dlp to where the application looks for its managed extractor under
// `dataHome` (the application's XDG_DATA_HOME); false when it cannot.
bool installSystemExtractor(const std::string& dataHome);

// The RMS level, in dBFS, of `seconds` of what reaches the private sound server's null sink
// (recorded from its monitor); nothing when it cannot be recorded. Blocks while it records.
std::optional<double> sinkLevel(double seconds);

}  // namespace nelm::test
