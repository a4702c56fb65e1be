// A stretch of a capture written out for other tools: as a mono WAV file the way the
// board writes its capture (RF64 past 4 GiB), in the capture's own resolution; or as
// CSV, one "time,code" line a sample ("time,value" for float samples); and its spectrum
// as CSV, one "frequency,level" line a bin under its figures.
#ifndef SCOPE_SPANEXPORT_H
#define SCOPE_SPANEXPORT_H

#include <cstdint>
#include <string>

#include "Measure.h"
#include "Trace.h"

namespace scope {

// Samples [first, end) of trace to path; on failure, error says why and false.
bool ExportWav(const Trace &trace, int64_t first, int64_t end, const std::string &path, std::string &error);
bool ExportCsv(const Trace &trace, int64_t first, int64_t end, const std::string &path, std::string &error);
// The analysis's spectrum (the strongest of each bin with maxHold), its readings first
// as "# name value unit" lines.
bool ExportSpectrumCsv(const Analysis &analysis, int rate, bool maxHold, const std::string &path, std::string &error);

} // namespace scope

#endif
