// Writing a source's codes to a file instead of the board: a WAV file exactly as the
// board's capture would hold it (RF64, the WAV of more than 4 GiB, where the data may
// pass that), or raw little-endian codes.
#ifndef PLAY_EXPORT_H
#define PLAY_EXPORT_H

#include <atomic>
#include <string>

#include "Source.h"

namespace play {

enum class Form {
  kWav,        // as the board's capture holds it
  kRawCodes,   // little-endian 16-bit codes
  kRawSigned,  // little-endian 16-bit samples, code - 32768
};

// path "-": standard output (raw only). Passes: how many times the source is written.
// InputError for what cannot be read or written; Interrupted once *stop is set. A WAV's
// header describes what is in the file after every piece, so that a write that fails or
// is stopped midway leaves a true file.
void Export(Source &source, const std::string &path, Form form, long long passes, const std::atomic<int> *stop = nullptr);

// Whether the output path names the input file itself (through links, or another
// spelling), "-" being standard input: writing it would destroy the input.
bool IsTheInput(const std::string &input, const std::string &output);

} // namespace play

#endif
