#pragma once
// Tests on the first bytes of a downloaded executable: does it hold code this machine can run?
// Pure functions over the bytes already read; the file-level forms are on ExtractorUpdater.

#include <cstddef>
#include <string_view>

namespace nelm::executable_header {

// How much of a file the header tests read: one block.
inline constexpr std::size_t kHeaderBytes = 4096;

// Mach-O: true when `header` (the file's first bytes, at most kHeaderBytes) is a 64-bit Mach-O
// for 64-bit Arm in either byte order, or a fat file (32- or 64-bit entries, big-endian) with a
// 64-bit Arm entry among the entries that lie within `header`.
bool machoHasArm64(std::string_view header);

// ELF: true when `header` starts a 64-bit ELF file in this machine's byte order whose machine is
// the architecture this program was built for (x86-64, AArch64, ...).
bool elfMatchesHost(std::string_view header);

}  // namespace nelm::executable_header
