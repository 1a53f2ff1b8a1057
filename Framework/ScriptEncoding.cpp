/*
 * Encodes Values and texts as JSON, or as script source, for the page, and parses text back with a
 * depth limit. appendForScript runs the same templated writers twice: first into a Counter that
 * measures the length and checks it against kMaxScriptText, then into an Appender over the
 * reserved string. writeString escapes quotes, control characters, "</" and U+2028/U+2029, and
 * turns each invalid UTF-8 byte into U+FFFD. writeValue walks containers, writing null for those
 * nested past kMaxScriptDepth. It writes non-finite numbers as bare JavaScript names, or as tagged
 * constants when a tagged flag is given.
 */
#include "Framework/ScriptEncoding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace nelm {

namespace {

// Where encoded text goes: a counter measures it, an appender writes it into a string whose
// capacity the counter measured, so the text is allocated once and never regrown.
struct Counter {
  std::size_t size = 0;
  Counter& operator+=(char) {
    ++size;
    return *this;
  }
  Counter& operator+=(std::string_view text) {
    size += text.size();
    return *this;
  }
  // Matches Appender::append, so the writers can call either sink the same way.
  void append(std::string_view text) { size += text.size(); }
};

struct Appender {
  std::string& out;
  Appender& operator+=(char c) {
    out += c;
    return *this;
  }
  Appender& operator+=(std::string_view text) {
    out += text;
    return *this;
  }
  // Matches Counter::append; it is used for verbatim UTF-8 runs and number digits.
  void append(std::string_view text) { out.append(text); }
};

template <class Sink>
void appendHexEscape(Sink& out, unsigned code) {
  static const char* digits = "0123456789abcdef";
  char escape[6] = {'\\', 'u'};
  for (int shift = 12, k = 2; shift >= 0; shift -= 4, ++k) escape[k] = digits[(code >> shift) & 0xF];
  // Exactly six characters are written; there is no terminator in the buffer.
  out += std::string_view(escape, sizeof escape);
}

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF are invalid). Sets `codePoint`.
size_t utf8SequenceAt(std::string_view text, size_t i, uint32_t& codePoint) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length;
  uint32_t min;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // For "é" (C3 A9), lead & 0x1F gives 3, then (3<<6)|0x29 gives 0xE9, which is at least 0x80
    // and so valid. The overlong C0 80 decodes to 0 and is refused.
    length = 2, codePoint = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text counts as invalid.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // The minimum per length rejects overlong forms, for example E0 80 80 decoding to 0, which is
  // below 0x800.
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

template <class Sink>
void writeString(Sink& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '/':
          // "</" would close a script element when the text lands in HTML.
          out += (i > 0 && text[i - 1] == '<') ? "\\/" : "/";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            appendHexEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    size_t length = utf8SequenceAt(text, i, codePoint);
    // Only one byte is skipped, so each stray byte gets its own U+FFFD. A trailing E2 82 becomes
    // two replacement characters.
    if (length == 0) {
      appendHexEscape(out, 0xFFFD);
      ++i;
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      appendHexEscape(out, codePoint);
      i += length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

template <class Sink>
void writeNumber(Sink& out, double number) {
  if (std::isnan(number)) {
    out += "NaN";
  } else if (std::isinf(number)) {
    out += number > 0 ? "Infinity" : "-Infinity";
  } else {
    char buffer[32];
    // The shortest form that round-trips always fits in 32 characters.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  }
}

// `tagged` is null for script source (non-finite numbers as the JavaScript values), else the text
// is strict JSON with tagged non-finite numbers, and *tagged is set once one is written.
template <class Sink>
void writeValue(Sink& out, const Value& value, int depth, bool* tagged) {
  // Containers deeper than the limit become null, but scalars at that depth are still written.
  // Top-level parts start at depth 1.
  if (depth > kMaxScriptDepth && (value.is_array() || value.is_object())) {
    out += "null";
    return;
  }
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
      out += std::string_view(std::to_string(value.get<std::int64_t>()));
      break;
    case Value::value_t::number_unsigned:
      out += std::string_view(std::to_string(value.get<std::uint64_t>()));
      break;
    case Value::value_t::number_float: {
      double number = value.get<double>();
      // A null `tagged` means script source: NaN and ±Infinity are written as the bare JavaScript
      // names.
      if (!tagged || std::isfinite(number)) {
        writeNumber(out, number);
        break;
      }
      out += std::string_view(std::isnan(number) ? kTaggedNaN : number > 0 ? kTaggedInfinity : kTaggedMinusInfinity);
      *tagged = true;
      break;
    }
    case Value::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      break;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        writeValue(out, element, depth + 1, tagged);
      }
      out += ']';
      break;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ',';
        first = false;
        writeString(out, key);
        out += ':';
        writeValue(out, element, depth + 1, tagged);
      }
      out += '}';
      break;
    }
    // Binary values have no JSON form and are written as null.
    case Value::value_t::binary:
      out += "null";
      break;
  }
}

template <class Sink>
void writePart(Sink& out, const ScriptPart& part, bool* tagged) {
  switch (part.kind) {
    case ScriptPart::Kind::raw:
      // Raw parts are copied verbatim, without any escaping.
      out += part.text;
      break;
    case ScriptPart::Kind::text:
      writeString(out, part.text);
      break;
    case ScriptPart::Kind::value:
      writeValue(out, *part.value, 1, tagged);
      break;
  }
}

}  // namespace

void appendEncodedString(std::string& out, std::string_view text) {
  Appender sink{out};
  writeString(sink, text);
}

void appendEncodedNumber(std::string& out, double number) {
  Appender sink{out};
  writeNumber(sink, number);
}

std::optional<EncodeFailure> appendForScript(std::string& out, std::initializer_list<ScriptPart> parts,
                                             bool* tagged) noexcept {
  try {
    Counter counter;
    bool taggedWhileCounting = false;
    // The counting pass uses a scratch flag, so *tagged is set only by the writing pass. A refused
    // encoding leaves it untouched.
    for (const auto& part : parts) writePart(counter, part, tagged ? &taggedWhileCounting : nullptr);
    // A text that is too large leaves `out` exactly as it was.
    if (counter.size > kMaxScriptText) return EncodeFailure::tooLarge;
    // The reserve is added on top of what `out` already holds, since parts are appended to it.
    out.reserve(out.size() + counter.size);
    Appender sink{out};
    for (const auto& part : parts) writePart(sink, part, tagged);
    return std::nullopt;
  } catch (const std::exception&) {
    // Out of memory: for the reservation, or for a number's digits before it. Nothing was
    // appended (the writing starts only once the whole text has room).
    return EncodeFailure::outOfMemory;
  }
}

std::string encodeFailureMessage(EncodeFailure failure) {
  switch (failure) {
    case EncodeFailure::tooLarge:
      // The limit is shown in whole MiB, rounded down.
      return "the answer is larger than " + std::to_string(kMaxScriptText >> 20) + " MiB once encoded";
    case EncodeFailure::outOfMemory:
      break;
  }
  return "out of memory while encoding the answer";
}

std::string encodeForScript(const Value& value) {
  std::string out;
  // Without a tagged flag, non-finite numbers become bare names. Failures surface as
  // std::length_error.
  if (auto failure = appendForScript(out, {ScriptPart::of(value)})) throw std::length_error(encodeFailureMessage(*failure));
  return out;
}

std::string encodeAsJson(const Value& value, bool* wroteNonFinite) {
  std::string out;
  bool tagged = false;
  if (auto failure = appendForScript(out, {ScriptPart::of(value)}, &tagged)) {
    throw std::length_error(encodeFailureMessage(*failure));
  }
  // The flag is set only after a successful encoding.
  if (wroteNonFinite) *wroteNonFinite = tagged;
  return out;
}

Value parseForScript(std::string_view bytes) {
  bool tooDeep = false;
  // The callback sees every container as it opens, at the depth of its parent.
  Value::parser_callback_t watchDepth = [&tooDeep](int depth, Value::parse_event_t event, Value&) {
    if ((event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start) &&
        depth >= kMaxScriptDepth)
      tooDeep = true;
    // Once the limit is tripped, every later event also returns false, so the parser discards the
    // rest.
    return !tooDeep;
  };
  Value value = Value::parse(bytes, watchDepth, /*allow_exceptions=*/false);
  // Text that is too deep comes back discarded, the same as unparseable text, so callers need only
  // one check.
  if (tooDeep) return Value(Value::value_t::discarded);
  return value;
}

}  // namespace nelm
