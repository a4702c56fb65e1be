#include "Trace.h"

namespace scope {

int64_t Trace::Refresh(int64_t maxBytes) {
  return file_.Refresh(
      maxBytes, [this](const uint16_t *codes, std::size_t count) { minMax_.Append(codes, count); },
      [this](int64_t samples) { minMax_.Reserve(samples); });  // what is there at first: no room to spare
}

} // namespace scope
