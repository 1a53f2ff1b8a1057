/*
 * Builds the JSON text that the extractor benchmark parses: a flat playlist whose entry count the
 * caller picks, and one video with forty formats and forty thumbnails. Each document is built as a
 * Value tree, using the videoId and thumbnail helpers for the repeated parts, and is serialised
 * once with dump() at the end. Every field comes only from the entry index, so repeated runs
 * produce identical text.
 */
#include "bench/extractor/ExtractorBenchData.h"

#include <algorithm>

#include "Platform/Value.h"

namespace nelm::bench {

namespace {

// Eleven characters, like a real video id.
std::string videoId(int n) {
  // Pads the number to eight digits after "vid": n=42 gives "vid00000042".
  std::string digits = std::to_string(n);
  // The min keeps the pad count at zero when the number has more than eight digits. The id then
  // grows longer instead of the size_t subtraction wrapping around.
  return "vid" + std::string(8 - std::min<size_t>(8, digits.size()), '0') + digits;
}

// Only the id and kind change the URL; every thumbnail shares the same query string, and width and
// height are stored as given.
Value thumbnail(const std::string& id, const std::string& kind, int width, int height) {
  return Value{{"url", "https://i.ytimg.com/vi/" + id + "/" + kind + ".jpg?sqp=-oaymwEbCKgBEF5IVfKriqkDDggBFQAAiEIYAXABwAEG&rs=AOn4CLBx"},
               {"height", height},
               {"width", width}};
}

}  // namespace

std::string flatPlaylistDocument(int entries) {
  Value list = Value::array();
  // An entry count of zero or less gives an empty entries array.
  for (int n = 0; n < entries; ++n) {
    std::string id = videoId(n);
    // Durations cycle through 180..419: n=250 gives 180+10=190. View counts rise by 37 per entry.
    list.push_back(Value{
        {"_type", "url"}, {"ie_key", "Youtube"}, {"id", id}, {"url", "https://www.youtube.com/watch?v=" + id},
        {"title", "Track number " + std::to_string(n) + " — Ünïcödé title (Official Audio)"},
        {"description", nullptr}, {"duration", 180 + n % 240},
        {"channel_id", "UCabcdefghijklmnopqrstuv"}, {"channel", "Some Channel"},
        {"channel_url", "https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv"},
        {"uploader", "Some Channel"}, {"uploader_id", "@somechannel"},
        {"uploader_url", "https://www.youtube.com/@somechannel"},
        {"thumbnails", {thumbnail(id, "hqdefault", 168, 94)}},
        {"timestamp", nullptr}, {"release_timestamp", nullptr}, {"availability", nullptr},
        {"view_count", 1000 + n * 37}, {"live_status", nullptr}, {"channel_is_verified", nullptr},
        {"__x_forwarded_for_ip", nullptr},
    });
  }
  // The playlist's top-level fields wrap the entries array, and dump() turns the whole tree into
  // one string.
  return Value{{"id", "PLbenchmark"}, {"title", "Benchmark playlist"}, {"_type", "playlist"},
               {"uploader", "Some Channel"}, {"channel", "Some Channel"}, {"entries", std::move(list)},
               {"extractor", "youtube:tab"}, {"webpage_url", "https://www.youtube.com/playlist?list=PLbenchmark"}}
      .dump();
}

std::string singleVideoDocument() {
  std::string id = videoId(1);
  Value formats = Value::array();
  // Traced for n=3: format_id "133", note "medium", ext "m4a", vcodec "none", abr 51.5. The first
  // eight formats have vcodec "none", and each URL carries 1600 filler characters.
  for (int n = 0; n < 40; ++n) {
    formats.push_back(Value{
        {"format_id", std::to_string(130 + n)}, {"format_note", n % 2 ? "medium" : "low"}, {"ext", n % 3 ? "webm" : "m4a"},
        {"acodec", "opus"}, {"vcodec", n < 8 ? "none" : "vp9"}, {"abr", 48.5 + n}, {"tbr", 130.25 + n},
        {"filesize", 3000000 + n * 1000}, {"asr", 48000}, {"audio_channels", 2},
        {"url", "https://rr3---sn-abcdefgh.googlevideo.com/videoplayback?expire=1700000000&ei=" + std::string(1600, 'x') +
                    "&itag=" + std::to_string(n)},
        {"http_headers", {{"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36"},
                          {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                          {"Accept-Language", "en-us,en;q=0.5"}, {"Sec-Fetch-Mode", "navigate"}}},
        {"protocol", "https"}, {"quality", n % 4}, {"has_drm", false}, {"source_preference", -1},
    });
  }
  Value thumbnails = Value::array();
  // Thumbnail kinds run "t0" to "t39", with sizes 120x90 up to 159x129.
  for (int n = 0; n < 40; ++n) thumbnails.push_back(thumbnail(id, "t" + std::to_string(n), 120 + n, 90 + n));
  // formats[1] is format_id "131", ext "webm". Its url, format_id and ext are repeated at the top
  // level as the chosen format.
  const Value& chosen = formats[1];
  // The 3000-character description and the long format URLs make up most of the document's size.
  return Value{{"id", id}, {"title", "A single track"}, {"formats", formats}, {"thumbnails", thumbnails},
               {"description", std::string(3000, 'd')}, {"duration", 215}, {"uploader", "Some Channel"},
               {"channel", "Some Channel"}, {"url", chosen["url"]}, {"format_id", chosen["format_id"]},
               {"ext", chosen["ext"]}, {"webpage_url", "https://www.youtube.com/watch?v=" + id}}
      .dump();
}

}  // namespace nelm::bench
