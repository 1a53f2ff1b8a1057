/*
 * Exercises the executable-header checks that decide whether a downloaded binary suits a machine:
 * Mach-O recognition looking for an arm64 slice, whether thin or inside a fat file, and ELF
 * matching against the running host. Byte buffers are built in memory by small helpers and passed
 * as strings to the functions in executable_header, while the file-level versions on
 * ExtractorUpdater are checked on real files, where only the first block is read. The ELF cases
 * start from this test binary's own header and change one field each, so every refusal traces back
 * to a single difference.
 */
#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <vector>

#include "Native/ExtractorUpdater/ExecutableHeader.h"
#include "Native/ExtractorUpdater/ExtractorUpdater.h"
#include "Platform/Files.h"
#include "tests/support/TestSupport.h"

namespace nelm::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The header functions take the bytes as a std::string, so each buffer is copied byte for byte.
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Grows the buffer when needed, then writes the most significant byte first: with at = 4 and value
// 2, bytes 4 to 7 become 00 00 00 02.
void putBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

constexpr std::uint32_t kArm64 = 0x0100000C;
constexpr std::uint32_t kX86_64 = 0x01000007;

// A fat header (big-endian) with one entry per CPU type; entries of `entrySize` bytes.
Bytes fat(std::uint32_t magic, std::size_t entrySize, const std::vector<std::uint32_t>& cpuTypes,
          std::optional<std::uint32_t> count = std::nullopt) {
  // The count normally equals the number of CPU types, but an explicit count lets the header claim
  // more or fewer entries than are present. After each CPU type the buffer is resized to the end
  // of its entry, so the rest of every entry is zero.
  Bytes bytes;
  putBigEndian(bytes, 0, magic);
  putBigEndian(bytes, 4, count.value_or(static_cast<std::uint32_t>(cpuTypes.size())));
  for (std::size_t i = 0; i < cpuTypes.size(); ++i) {
    putBigEndian(bytes, 8 + entrySize * i, cpuTypes[i]);
    bytes.resize(8 + entrySize * (i + 1));
  }
  return bytes;
}

// A fat file of `entries` x86-64 entries of 20 bytes except for one arm64 entry at `armAt`.
Bytes fatWithArmAt(std::size_t entries, std::size_t armAt) {
  std::vector<std::uint32_t> types(entries, kX86_64);
  types[armAt] = kArm64;
  return fat(0xCAFEBABE, 20, types);
}

TEST(MachoHeader, Recognition) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool arm64;
  };
  // With 32-byte entries under the 20-byte magic, the reader looks for the second CPU type at byte
  // 8 + 20 = 28, which falls in the zero tail of the first entry, so no arm64 is found. A fat
  // header written in little-endian order is not recognised at all.
  const Case cases[] = {
      {"empty", {}, false},
      {"7 bytes", {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00}, false},
      {"64-bit little-endian arm64", {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01}, true},
      {"64-bit little-endian x86-64", {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01}, false},
      {"64-bit big-endian arm64", {0xFE, 0xED, 0xFA, 0xCF, 0x01, 0x00, 0x00, 0x0C}, true},
      {"64-bit big-endian, CPU bytes reversed", {0xFE, 0xED, 0xFA, 0xCF, 0x0C, 0x00, 0x00, 0x01}, false},
      {"32-bit Mach-O", {0xCE, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01}, false},
      {"fat x86-64 then arm64", fat(0xCAFEBABE, 20, {kX86_64, kArm64}), true},
      {"fat, count 0", fat(0xCAFEBABE, 20, {kX86_64, kArm64}, 0), false},
      {"fat, count 1", fat(0xCAFEBABE, 20, {kX86_64, kArm64}, 1), false},
      {"fat, count beyond the bytes", fat(0xCAFEBABE, 20, {kX86_64, kX86_64}, 9), false},
      {"fat, entry cut before the CPU type ends", [] {
         // Keeps the first entry whole and only 3 of the second entry's 4 CPU-type bytes: 8 + 20 +
         // 3 = 31 bytes.
         Bytes b = fat(0xCAFEBABE, 20, {kX86_64, kArm64});
         b.resize(8 + 20 + 3);
         return b;
       }(), false},
      {"fat 64-bit entries, arm64 second", fat(0xCAFEBABF, 32, {kX86_64, kArm64}), true},
      {"fat 64-bit entries read as 20-byte entries", fat(0xCAFEBABE, 32, {kX86_64, kArm64}), false},
      {"fat 64-bit, arm64 at entry 127", [] {
         // Entry 127 starts at 8 + 32 × 127 = 4072 and entry 128 at 4104, so this case and the
         // next sit on either side of byte 4096 although all 130 entries are present.
         std::vector<std::uint32_t> types(130, kX86_64);
         types[127] = kArm64;
         return fat(0xCAFEBABF, 32, types);
       }(), true},
      {"fat 64-bit, arm64 at entry 128", [] {
         std::vector<std::uint32_t> types(130, kX86_64);
         types[128] = kArm64;
         return fat(0xCAFEBABF, 32, types);
       }(), false},
      {"fat header little-endian", {0xBE, 0xBA, 0xFE, 0xCA, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x01}, false},
      {"script", Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(executable_header::machoHasArm64(text(c.bytes)), c.arm64);
  }
}

// The file-level test reads one block of 4096 bytes: entry 204 is the last it can see.
TEST(MachoHeader, FileTestSeesOnlyTheFirstBlock) {
  TempDir dir;
  struct Case {
    std::size_t armAt;
    bool arm64;
  };
  // Entry 204 of 20 bytes starts at 8 + 20 × 204 = 4088 and its CPU type ends at 4092, inside the
  // 4096-byte block; entry 205 starts at 4108, past it. The file holds 300 entries, so the limit
  // comes from the block, not from the file's length.
  for (const auto& c : {Case{204, true}, Case{205, false}, Case{0, true}}) {
    SCOPED_TRACE(c.armAt);
    std::string path = dir / "fat";
    ASSERT_TRUE(files::writeInPlace(path, text(fatWithArmAt(300, c.armAt))));
    EXPECT_EQ(ExtractorUpdater::machoHasArm64(path), c.arm64);
  }
  ASSERT_TRUE(files::writeInPlace(dir / "empty", ""));
  EXPECT_FALSE(ExtractorUpdater::machoHasArm64(dir / "empty"));
  EXPECT_FALSE(ExtractorUpdater::machoHasArm64(dir / "missing"));
}

TEST(ElfHeader, ThisMachinesExecutablesPass) {
  // /proc/self/exe is this test binary and /bin/sh a host binary, both built for the running
  // machine; a shell script has no ELF header and fails.
  EXPECT_TRUE(ExtractorUpdater::elfMatchesHost("/proc/self/exe"));
  EXPECT_TRUE(ExtractorUpdater::elfMatchesHost("/bin/sh"));
  TempDir dir;
  writeExecutable(dir / "script", "#!/bin/sh\necho 2026.06.01\n");
  EXPECT_FALSE(ExtractorUpdater::elfMatchesHost(dir / "script"));
  EXPECT_FALSE(ExtractorUpdater::elfMatchesHost(dir / "missing"));
}

TEST(ElfHeader, OtherFormatsAndArchitecturesFail) {
  auto own = files::readFile("/proc/self/exe");
  ASSERT_TRUE(own);
  // The unchanged copy must pass first, so each case below fails only because of its one change.
  const std::string header = own->substr(0, executable_header::kHeaderBytes);
  ASSERT_TRUE(executable_header::elfMatchesHost(header));

  // Writes the 16-bit machine field low byte first, which is right only for a little-endian
  // header, hence the assertion below.
  auto withMachine = [&](std::uint16_t machine) {
    std::string h = header;
    std::size_t at = offsetof(Elf64_Ehdr, e_machine);
    h[at] = static_cast<char>(machine & 0xFF);  // this machine is little-endian in every case we build
    h[at + 1] = static_cast<char>(machine >> 8);
    return h;
  };
  auto withByte = [&](std::size_t at, unsigned char value) {
    std::string h = header;
    h[at] = static_cast<char>(value);
    return h;
  };
  ASSERT_EQ(static_cast<unsigned char>(header[EI_DATA]), ELFDATA2LSB) << "the cases below assume little-endian";
  // Bytes 18 and 19 hold e_machine in Elf64_Ehdr, read here little-endian; the foreign machine is
  // whichever of arm64 and x86-64 this machine is not, so that case always differs from the host.
  std::uint16_t ownMachine = static_cast<std::uint16_t>(static_cast<unsigned char>(header[18]) |
                                                        static_cast<unsigned char>(header[19]) << 8);
  std::uint16_t foreign = ownMachine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;

  struct Case {
    const char* what;
    std::string bytes;
  };
  // sizeof(Elf64_Ehdr) - 1 leaves 63 bytes, one short of a full 64-bit header.
  const Case cases[] = {
      {"foreign architecture", withMachine(foreign)},
      {"32-bit x86", withMachine(EM_386)},
      {"32-bit class", withByte(EI_CLASS, ELFCLASS32)},
      {"big-endian data", withByte(EI_DATA, ELFDATA2MSB)},
      {"bad magic", withByte(EI_MAG1, 'e')},
      {"cut before the header ends", header.substr(0, sizeof(Elf64_Ehdr) - 1)},
      {"Mach-O arm64", text({0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(executable_header::elfMatchesHost(c.bytes));
  }
}

}  // namespace
}  // namespace nelm::test
