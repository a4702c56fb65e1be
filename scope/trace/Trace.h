// What the view reads of a capture: the file's codes, and their min/max pyramid, kept
// up to date as the file grows. Drawing any zoom then costs in proportion to the pixels.
#ifndef SCOPE_TRACE_H
#define SCOPE_TRACE_H

#include <string>
#include <vector>

#include "Pyramid.h"
#include "WavFile.h"

namespace scope {

class Trace {
public:
  bool Open(const std::string &path) { return file_.Open(path); }
  // Reads up to maxBytes of what the file has gained; the number of new samples.
  int64_t Refresh(int64_t maxBytes = int64_t{1} << 62);

  const WavFile &File() const { return file_; }
  // What the reader says of the file (see WavFile).
  const std::string &Error() const { return file_.Error(); }
  const std::string &Warning() const { return file_.Warning(); }
  const std::string &Changed() const { return file_.Changed(); }
  int64_t SamplesInFile() const { return file_.SamplesInFile(); }
  void Fractions(int64_t first, int64_t count, float *out) const { file_.Fractions(first, count, out); }
  const std::string &Path() const { return file_.Path(); }
  int Rate() const { return file_.Rate(); }
  int Channels() const { return file_.Channels(); }
  int64_t Samples() const { return file_.Samples(); }
  double Seconds() const { return file_.Seconds(); }
  std::vector<uint16_t> Codes(int64_t first, int64_t count) const { return file_.Codes(first, count); }
  const Pyramid &MinMax() const { return minMax_; }

private:
  WavFile file_;
  Pyramid minMax_;
};

} // namespace scope

#endif
