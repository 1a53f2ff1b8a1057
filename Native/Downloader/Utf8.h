#pragma once
// UTF-8 validity for text that crosses into script values and files.

#include <string_view>

namespace nelm {

// True when `bytes` is valid UTF-8. NUL bytes are valid characters. Pure; any thread.
bool isValidUtf8(std::string_view bytes);

}  // namespace nelm
