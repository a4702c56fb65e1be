// Text that others wrote (a board's name, a bus's error), as it may reach a terminal.
#ifndef CLI_ESCAPED_H
#define CLI_ESCAPED_H

#include <string>
#include <string_view>

namespace cli {

// The text with every byte outside printable ASCII, and the backslash, written \xHH: no
// escape sequence, no line break, and the same text back from what is shown.
std::string Escaped(std::string_view text);

} // namespace cli

#endif
