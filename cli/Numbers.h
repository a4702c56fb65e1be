// Numbers as command lines give them: strictly, the whole text or nothing.
#ifndef CLI_NUMBERS_H
#define CLI_NUMBERS_H

#include <optional>
#include <string_view>

namespace cli {

// A finite decimal number, optionally followed by the SI suffix k (10^3) or M (10^6):
// "44100", "44.1k", "4.41M", "-0.5". Anything else, spaces included, is no number.
std::optional<double> ParseNumber(std::string_view text);

// A whole number within [low, high], without a suffix.
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high);

} // namespace cli

#endif
