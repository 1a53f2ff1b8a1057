#include "Native/Extractor/SearchText.h"

#include <glib.h>

namespace nelm::extractor {

namespace {

bool isWhitespaceOrNewline(gunichar c) {
  // GLib's test covers the separators (Zs, Zl, Zp) and \t \n \f \r; the vertical tab and NEL
  // are line breaks too.
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
  size_t first = text.size();  // start of the first character that is not white space
  size_t end = 0;              // end of the last such character
  for (size_t i = 0; i < text.size();) {
    gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
    bool invalid = c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2);
    size_t length = invalid ? 1 : static_cast<size_t>(g_utf8_skip[static_cast<guchar>(text[i])]);
    if (invalid || !isWhitespaceOrNewline(c)) {
      if (first == text.size()) first = i;
      end = i + length;
    }
    i += length;
  }
  if (first >= end) return {};
  return std::string(text.substr(first, end - first));
}

std::string encodeQueryValue(std::string_view text) {
  static constexpr std::string_view kKept = "-._~!$'()*,;:@/?";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace nelm::extractor
