#pragma once
// Documents shaped like what yt-dlp prints, for the extractor benchmark.

#include <string>

namespace nelm::bench {

// A flat playlist (`--flat-playlist -J`) of `entries` videos, about 700 bytes per entry.
std::string flatPlaylistDocument(int entries);
// One video's information (`-j`) with its format and thumbnail lists, about 100 KB.
std::string singleVideoDocument();

}  // namespace nelm::bench
