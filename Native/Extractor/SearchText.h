#pragma once
// Text rules of the extractor module's searches. Pure functions; any thread; never block.

#include <string>
#include <string_view>

namespace nelm::extractor {

// `text` without its leading and trailing Unicode white space and line breaks (the space
// separators, U+0009 to U+000D, U+0085, U+2028 and U+2029). Bytes that are not valid UTF-8
// count as text, never as white space; inner characters stay as they are.
std::string trimWhitespaceAndNewlines(std::string_view text);

// `text` percent-encoded as one query value (RFC 3986): ASCII letters and digits and
// - . _ ~ ! $ ' ( ) * , ; : @ / ? stay as they are; every other byte ("&", "=", "+", "#", "%",
// the blank, each byte of a non-ASCII character) is written as "%" and two upper-case hex digits.
std::string encodeQueryValue(std::string_view text);

}  // namespace nelm::extractor
