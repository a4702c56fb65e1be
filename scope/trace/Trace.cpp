#include "Trace.h"

namespace scope {

bool Trace::Open(const std::string &path, int channel) {
  const bool opened = file_.Open(path, channel);
  minMax_ = Pyramid(file_.Format());
  return opened;
}

static_assert(SampleFile::kGrain % Pyramid::kSumBlock == 0, "two threads never fill the same block");

int64_t Trace::Refresh(int64_t maxBytes) {
  const int64_t got = file_.Refresh(
      maxBytes, [this](int64_t at, const void *values, std::size_t count) { minMax_.Fill(at, values, count); },
      [this](int64_t samples) {
        if (minMax_.Count() == 0) minMax_.Reserve(file_.SamplesInFile());  // what is there at first: no room to spare
        minMax_.Grow(samples);
      });
  minMax_.Settle(file_.Samples());
  return got;
}

std::unique_ptr<Trace> ReadWhole(const std::string &path, std::string &error) {
  auto trace = std::make_unique<Trace>();
  if (trace->Open(path)) trace->Refresh();
  error = trace->Error();
  if (!error.empty()) trace.reset();
  return trace;
}

} // namespace scope
