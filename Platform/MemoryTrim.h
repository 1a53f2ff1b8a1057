#pragma once
// Giving freed memory back to the system. The C library keeps what a large, short-lived piece of
// work freed (a list of thousands of tracks turned into a page script) in its arenas for reuse,
// where it counts against the process for as long as the process lives.

#include <cstddef>

namespace nelm {

// Scripts at least this large leave enough freed memory behind to be worth giving back.
inline constexpr std::size_t kLargeTransferBytes = std::size_t{1} << 20;

// Returns the free memory of every arena to the system. Any thread; blocks for as long as it
// takes to walk the arenas (a few milliseconds), so call it after large transfers only.
void returnFreedMemory();

}  // namespace nelm
