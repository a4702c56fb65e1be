// A stand-in for the driver that records every call the program makes, answers as a
// test tells it to, and notes any breach of the driver's contract.
#ifndef RECORDINGQUORVEL_H
#define RECORDINGQUORVEL_H

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace recording {

struct Call {
  std::string name;
  int32_t index = 0;
  double rate = 0;       // *rateHz, for the calls that take one
  uint32_t count = 0;    // point count
  uint32_t flags = 0;    // close flags, or the range code
  std::vector<uint16_t> codes;  // the codes of DACOutputProcess and of the first frame of a stream (or every frame)
  std::thread::id thread;
};

struct BoardAnswer {
  int32_t status = 0;
  uint32_t productId = 0x8068;
  std::string name;
  std::optional<int32_t> reportedLength;  // reported instead of the bytes written
};

// An output call that fails: it answers status once it has answered 0 `after` times.
struct Failure {
  std::string call;
  int after = 0;
  int32_t status = 8;
};

struct Script {
  uint32_t mask = 1;
  std::optional<Failure> failure;
  std::map<int32_t, BoardAnswer> boards{{-3, {}}, {0, {0, 0x8068, "Board zero"}}};
  std::chrono::microseconds frameTime{300};  // how long each frame call takes
  // The window hands every frame in one buffer; a streaming caller hands consecutive
  // frames in buffers of their own: then every frame's codes are kept.
  bool oneFrameBuffer = true;
};

// Forgets all calls and answers with script from now on.
void Reset(Script script = {});
std::vector<Call> Calls();
std::vector<std::string> CallNames();
// Breaches of the contract seen so far: overlapping calls, a changed rate or frame
// buffer before the close, a frame or close without an open stream.
std::vector<std::string> Breaches();

} // namespace recording

#endif
