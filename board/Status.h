// Status codes of the simulated board. 0 is success; each failure has its own code.
#ifndef BOARD_STATUS_H
#define BOARD_STATUS_H

#include <cstdint>

namespace board {

enum Status : int32_t {
  kOk = 0,
  kNoDevice = 1,        // no board answers at that index
  kBadRate = 2,         // rate pointer null, or the rate outside kMinRateHz to kMaxRateHz
  kBadBuffer = 3,       // codes pointer null, or no codes
  kNotOpen = 4,         // a frame or a close without an open stream
  kAlreadyOpen = 5,     // an open, or a play-once, while a stream is open
  kBadArgument = 6,     // a null product-ID pointer, a name buffer without its length, ...
  kQueryFailed = 7,     // the query failed (injected fault)
  kOutputFailed = 8,    // the output failed (injected fault)
  kBadRange = 9,        // a range code other than 0 to 3
  kInternalError = 10,  // the board could not do it (out of memory, ...); nothing else changed
};

} // namespace board

#endif
