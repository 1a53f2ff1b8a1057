// The executable header tests on arbitrary bytes. Oracle: only the first 4096 bytes count.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Native/ExtractorUpdater/ExecutableHeader.h"

using namespace nelm::executable_header;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view block = bytes.substr(0, kHeaderBytes);
  if (machoHasArm64(bytes) != machoHasArm64(block)) std::abort();
  if (elfMatchesHost(bytes) != elfMatchesHost(block)) std::abort();
  return 0;
}
