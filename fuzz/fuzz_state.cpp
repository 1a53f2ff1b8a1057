// The state file reader on arbitrary bytes. Oracle: a state that decodes and can be written
// back must read back equal to itself.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Native/ExtractorUpdater/ExtractorState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = nelm::ExtractorState::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return 0;
  auto written = state->encode();
  if (!written) return 0;
  if (nelm::ExtractorState::decode(*written) != state) std::abort();
  return 0;
}
