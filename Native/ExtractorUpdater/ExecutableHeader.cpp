/*
 * Inspects the first bytes of an executable to tell whether it can run here. For Mach-O, single or
 * fat, it checks whether an arm64 image is present. For ELF, it checks that the file is 64-bit, in
 * this machine's byte order and for the architecture this program was compiled for. Both checks
 * read fixed offsets and answer false for anything too short or unrecognised.
 */
#include "Native/ExtractorUpdater/ExecutableHeader.h"

#include <elf.h>

#include <cstdint>
#include <optional>

namespace nelm::executable_header {

namespace {

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  // Neither helper checks bounds, so callers must make sure that `at` + 3 lies inside `bytes`.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return byte(3) << 24 | byte(2) << 16 | byte(1) << 8 | byte(0);
}

constexpr std::uint32_t kCpuTypeArm64 = 0x0100000C;  // CPU_TYPE_ARM | CPU_ARCH_ABI64

bool fatHasArm64(std::string_view header, std::size_t entrySize) {
  // The loop stops at the count or at the first entry whose CPU type would lie past the header;
  // with entrySize 20, for example, entry 2's type is at offset 48. The 64-bit arithmetic keeps 8
  // + entrySize * i from wrapping even for the largest 32-bit count.
  std::uint64_t count = bigEndian32(header, 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t cpuTypeAt = 8 + entrySize * i;
    if (cpuTypeAt + 4 > header.size()) return false;
    if (bigEndian32(header, static_cast<std::size_t>(cpuTypeAt)) == kCpuTypeArm64) return true;
  }
  return false;
}

// The ELF machine of the architecture this program was built for.
constexpr std::optional<std::uint16_t> hostMachine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#elif defined(__riscv) && __riscv_xlen == 64
  return EM_RISCV;
#elif defined(__powerpc64__)
  return EM_PPC64;
#elif defined(__s390x__)
  return EM_S390;
#elif defined(__loongarch64)
  return 258;  // EM_LOONGARCH
#else
  return std::nullopt;  // not a 64-bit architecture we know: nothing matches
#endif
}

constexpr unsigned char hostElfData() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return ELFDATA2LSB;
#else
  return ELFDATA2MSB;
#endif
}

}  // namespace

bool machoHasArm64(std::string_view header) {
  if (header.size() > kHeaderBytes) header = header.substr(0, kHeaderBytes);
  // Eight bytes cover the magic and the word after it, which is the fat entry count or the single
  // image's CPU type.
  if (header.size() < 8) return false;
  switch (bigEndian32(header, 0)) {
    case 0xCAFEBABE:
      return fatHasArm64(header, 20);
    case 0xCAFEBABF:
      return fatHasArm64(header, 32);
    // The two single-image forms hold the CPU type in opposite byte orders, so each form reads it
    // in its own order.
    case 0xCFFAEDFE:
      return littleEndian32(header, 4) == kCpuTypeArm64;
    case 0xFEEDFACF:
      return bigEndian32(header, 4) == kCpuTypeArm64;
    default:
      return false;
  }
}

bool elfMatchesHost(std::string_view header) {
  constexpr auto machine = hostMachine();
  if (!machine || header.size() < sizeof(Elf64_Ehdr)) return false;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(header[i]); };
  if (byte(EI_MAG0) != ELFMAG0 || byte(EI_MAG1) != ELFMAG1 || byte(EI_MAG2) != ELFMAG2 || byte(EI_MAG3) != ELFMAG3) {
    return false;
  }
  // A 32-bit or opposite-endian file is refused before its machine is read, which is why e_machine
  // can then be read in the host's own byte order.
  if (byte(EI_CLASS) != ELFCLASS64 || byte(EI_DATA) != hostElfData()) return false;
  // e_machine, two bytes at offset 18, in the file's byte order, which is this machine's.
  std::uint16_t fileMachine = 0;
  constexpr std::size_t kMachineAt = offsetof(Elf64_Ehdr, e_machine);
  if (hostElfData() == ELFDATA2LSB) {
    fileMachine = static_cast<std::uint16_t>(byte(kMachineAt) | byte(kMachineAt + 1) << 8);
  } else {
    fileMachine = static_cast<std::uint16_t>(byte(kMachineAt) << 8 | byte(kMachineAt + 1));
  }
  return fileMachine == *machine;
}

}  // namespace nelm::executable_header
