// The board's driver library: the seven calls the programs make, and the values that
// both sides of them name.
// The programs bind the calls when they load (libquorvel.so); any library with these
// exact C signatures can stand in for the board's own.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  // The index that asks whichever board answers the start-up probe.
  QUORVEL_PROBE_INDEX = -3,
  // Device indices 0 to QUORVEL_DEVICE_COUNT - 1, one bit each in GetDevices' mask.
  QUORVEL_DEVICE_COUNT = 32,
};

// The product ID of the board that Frelisk's programs drive.
#define QUORVEL_DAC_PRODUCT_ID 0x8068u

// What the programs pass to DACOutputClose: every bit set.
#define QUORVEL_CLOSE_ALL 0xFFFFFFFFu

// Statuses the simulated board answers. 0 is success on any board; the other values
// are the simulated board's own.
enum QuorvelStatus {
  QUORVEL_OK = 0,
  QUORVEL_NO_DEVICE = 1,        // no board answers at that index
  QUORVEL_BAD_RATE = 2,         // rate pointer null, or the rate outside the board's range
  QUORVEL_BAD_BUFFER = 3,       // codes pointer null, or no codes
  QUORVEL_NOT_OPEN = 4,         // a frame or a close without an open stream
  QUORVEL_ALREADY_OPEN = 5,     // an open, or a play-once, while a stream is open
  QUORVEL_BAD_ARGUMENT = 6,     // a null product-ID pointer, a name buffer without its length
  QUORVEL_QUERY_FAILED = 7,     // the query failed
  QUORVEL_OUTPUT_FAILED = 8,    // the output failed
  QUORVEL_BAD_RANGE = 9,        // a range code other than 0 to 3
  QUORVEL_INTERNAL_ERROR = 10,  // the board could not do it (a failure inside the board)
  QUORVEL_OUT_OF_MEMORY = 11,   // the board ran out of memory
};

// Bit i set: a board answers at device index i.
uint32_t GetDevices(void);

// On status 0 writes *productId. When a name buffer is given, *nameLength holds its
// capacity on entry and the number of characters written on return; the name is not
// NUL-terminated.
int32_t QueryDeviceInfo(int32_t deviceIndex, uint32_t *productId, int32_t *nameLength,
                        char *name, void *reserved1, void *reserved2);

int32_t DACSetBoardRange(int32_t deviceIndex, int32_t rangeCode);

// Plays the whole buffer once at *rateHz; returns when it has played.
int32_t DACOutputProcess(int32_t deviceIndex, double *rateHz, uint32_t pointCount,
                         const uint16_t *codes);

// Streaming: *rateHz and every frame buffer stay valid and unchanged until
// DACOutputClose has returned.
int32_t DACOutputOpen(int32_t deviceIndex, double *rateHz);
int32_t DACOutputFrameRaw(int32_t deviceIndex, uint32_t pointCount, const uint16_t *codes);
int32_t DACOutputClose(int32_t deviceIndex, uint32_t closeFlags);

#ifdef __cplusplus
}

#include <string>

namespace quorvel {
// What a status of the simulated board means, for messages.
constexpr const char *StatusMeaning(int32_t status) {
  switch (status) {
  case QUORVEL_OK: return "success";
  case QUORVEL_NO_DEVICE: return "no board answers at that index";
  case QUORVEL_BAD_RATE: return "the board does not take that rate";
  case QUORVEL_BAD_BUFFER: return "no codes were given";
  case QUORVEL_NOT_OPEN: return "no stream is open";
  case QUORVEL_ALREADY_OPEN: return "a stream is already open";
  case QUORVEL_BAD_ARGUMENT: return "a missing argument";
  case QUORVEL_QUERY_FAILED: return "the query failed";
  case QUORVEL_OUTPUT_FAILED: return "the output failed";
  case QUORVEL_BAD_RANGE: return "a range code other than 0 to 3";
  case QUORVEL_INTERNAL_ERROR: return "the board could not do it";
  case QUORVEL_OUT_OF_MEMORY: return "the board ran out of memory";
  default: return "a status this program does not know";
  }
}

// "CALL answered status N (what N means)": how every program tells a failed call.
inline std::string CallFailed(const char *call, int32_t status) {
  return std::string(call) + " answered status " + std::to_string(status) + " (" + StatusMeaning(status) + ")";
}
} // namespace quorvel
#endif

#endif
