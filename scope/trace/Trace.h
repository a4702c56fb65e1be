// What the view reads of a capture: one channel's values, and their pyramid, kept up to
// date as the file grows. Drawing any zoom then costs in proportion to the pixels.
#ifndef SCOPE_TRACE_H
#define SCOPE_TRACE_H

#include <memory>
#include <string>
#include <vector>

#include "Pyramid.h"
#include "SampleFile.h"

namespace scope {

class Trace {
public:
  // The channel from 0.
  bool Open(const std::string &path, int channel = 0);
  // Reads only the samples [first, first + count) (see SampleFile::Confine).
  void Confine(int64_t first, int64_t count) { file_.Confine(first, count); }
  // Reads up to maxBytes of what the file has gained; the number of new samples.
  int64_t Refresh(int64_t maxBytes = int64_t{1} << 62);

  const SampleFile &File() const { return file_; }
  // What the reader says of the file (see SampleFile).
  const std::string &Error() const { return file_.Error(); }
  const std::string &Warning() const { return file_.Warning(); }
  const std::string &Changed() const { return file_.Changed(); }
  int64_t SamplesInFile() const { return file_.SamplesInFile(); }
  int64_t SamplesInWholeFile() const { return file_.SamplesInWholeFile(); }
  void Fractions(int64_t first, int64_t count, float *out) const { file_.Fractions(first, count, out); }
  void Fractions(int64_t first, int64_t count, double *out) const { file_.Fractions(first, count, out); }
  const std::string &Path() const { return file_.Path(); }
  int Rate() const { return file_.Rate(); }
  int Channels() const { return file_.Channels(); }
  int Channel() const { return file_.Channel(); }
  const SampleFormat &Format() const { return file_.Format(); }
  int64_t Samples() const { return file_.Samples(); }
  double Seconds() const { return file_.Seconds(); }
  std::vector<double> Values(int64_t first, int64_t count) const { return file_.Values(first, count); }
  const Pyramid &MinMax() const { return minMax_; }

private:
  SampleFile file_;
  Pyramid minMax_;
};

// Another capture, read as far as it is now: the trace, or nothing and the reader's error.
std::unique_ptr<Trace> ReadWhole(const std::string &path, std::string &error);

} // namespace scope

#endif
