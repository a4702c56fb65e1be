#include "Escaped.h"

#include <cstdio>

namespace cli {

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += byte;
    }
  }
  return out;
}

} // namespace cli
