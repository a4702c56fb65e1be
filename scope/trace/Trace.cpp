#include "Trace.h"

namespace scope {

bool Trace::Open(const std::string &path, int channel) {
  const bool opened = file_.Open(path, channel);
  minMax_ = Pyramid(file_.Format());
  return opened;
}

int64_t Trace::Refresh(int64_t maxBytes) {
  return file_.Refresh(
      maxBytes, [this](const void *values, std::size_t count) { minMax_.Append(values, count); },
      [this](int64_t samples) { minMax_.Reserve(samples); });  // what is there at first: no room to spare
}

std::unique_ptr<Trace> ReadWhole(const std::string &path, std::string &error) {
  auto trace = std::make_unique<Trace>();
  if (trace->Open(path)) trace->Refresh();
  error = trace->Error();
  if (!error.empty()) trace.reset();
  return trace;
}

} // namespace scope
