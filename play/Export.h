// Writing a source's codes to a file instead of the board: a WAV file exactly as the
// board's capture would hold it, or raw little-endian codes.
#ifndef PLAY_EXPORT_H
#define PLAY_EXPORT_H

#include <string>

#include "Source.h"

namespace play {

// path "-": standard output (raw only). Passes: how many times the source is written.
// InputError for what cannot be read or written.
void Export(Source &source, const std::string &path, bool raw, long long passes);

} // namespace play

#endif
