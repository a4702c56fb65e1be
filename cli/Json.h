// JSON for scripts, written as RFC 8259 asks whatever text goes in: a file's name, words
// others wrote.
#ifndef CLI_JSON_H
#define CLI_JSON_H

#include <string>
#include <string_view>

namespace cli {

// The text as a JSON string: quoted, with the quote, the backslash and every control
// character escaped, and any byte that is not part of valid UTF-8 read as U+FFFD.
std::string JsonString(std::string_view text);

// One JSON object, its members in the order they are added ("name": value, ", " between).
class JsonObject {
public:
  // A number to ten significant digits; null for one that is not finite.
  JsonObject &Number(std::string_view name, double value);
  JsonObject &String(std::string_view name, std::string_view value);
  JsonObject &Object(std::string_view name, const JsonObject &value);
  std::string Text() const { return '{' + members_ + '}'; }

private:
  JsonObject &Member(std::string_view name, const std::string &value);
  std::string members_;
};

} // namespace cli

#endif
