#include "Json.h"

#include <cmath>
#include <cstdio>

namespace cli {

namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 for none.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, least = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, least = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, least = 0x10000;
  if (length == 0 || text.size() < length) return 0;
  char32_t point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(i) & 0x3F);
  }
  // No overlong form, no surrogate, nothing past U+10FFFF.
  const bool valid = point >= least && !(point >= 0xD800 && point <= 0xDFFF) && point <= 0x10FFFF;
  return valid ? length : 0;
}

} // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text.substr(i));
      out += length > 0 ? text.substr(i, length) : "\xEF\xBF\xBD";  // U+FFFD for a stray byte
      i += length > 0 ? length : 1;
      continue;
    }
    ++i;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (c < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + '"';
}

JsonObject &JsonObject::Member(std::string_view name, const std::string &value) {
  if (!members_.empty()) members_ += ", ";
  members_ += JsonString(name) + ": " + value;
  return *this;
}

JsonObject &JsonObject::Number(std::string_view name, double value) {
  if (!std::isfinite(value)) return Member(name, "null");
  char number[32];
  std::snprintf(number, sizeof number, "%.10g", value);
  return Member(name, number);
}

JsonObject &JsonObject::String(std::string_view name, std::string_view value) { return Member(name, JsonString(value)); }

JsonObject &JsonObject::Object(std::string_view name, const JsonObject &value) { return Member(name, value.Text()); }

} // namespace cli
