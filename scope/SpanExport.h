// A stretch of a capture written out for other tools: as a WAV file the way the board
// writes its capture, or as CSV, one "time,code" line a sample.
#ifndef SCOPE_SPANEXPORT_H
#define SCOPE_SPANEXPORT_H

#include <cstdint>
#include <string>

#include "Trace.h"

namespace scope {

// Samples [first, end) of trace to path; on failure, error says why and false.
bool ExportWav(const Trace &trace, int64_t first, int64_t end, const std::string &path, std::string &error);
bool ExportCsv(const Trace &trace, int64_t first, int64_t end, const std::string &path, std::string &error);

} // namespace scope

#endif
