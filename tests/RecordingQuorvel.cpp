/*
 * Implements the driver's C entry points so that each call is logged, answered from a script and
 * checked. An entry point first opens an InCall guard, which notes an overlap with another call,
 * and then goes through Record, which picks the status and appends the call. Script, log, breaches
 * and open stream are shared between threads under one non-recursive mutex, so an entry point has
 * to call the helpers before it takes the lock itself. Open fills the stream record, frame and
 * close compare the caller's memory with it, and close clears it.
 */
#include "RecordingQuorvel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include <quorvel/Quorvel.h>

namespace recording {
namespace {

std::mutex mutex;
Script script;
std::vector<Call> calls;
std::vector<std::string> breaches;
// Counted outside the mutex, so that a call overlapping another is noticed instead of just waiting
// for it.
std::atomic<int> inProgress{0};

// The stream's rate pointer and frame buffer, and what they held, to check that
// they stay valid and unchanged until the close.
struct Stream {
  bool open = false;
  const double *rate = nullptr;
  double rateValue = 0;
  const uint16_t *frame = nullptr;
  std::vector<uint16_t> frameCodes;
} stream;

class InCall {
public:
  explicit InCall(const char *name) : name_(name) {
    if (inProgress.fetch_add(1) != 0) Breach(std::string(name_) + " while another call was in progress");
  }
  ~InCall() { inProgress.fetch_sub(1); }
  static void Breach(const std::string &what) {
    std::lock_guard lock(mutex);
    breaches.push_back(what);
  }

private:
  const char *name_;
};

// Records the call and gives the status the script has it answer.
int32_t Record(Call call) {
  call.thread = std::this_thread::get_id();
  std::lock_guard lock(mutex);
  int32_t status = 0;
  if (script.failure && script.failure->call == call.name) {
    // Counts the earlier calls of this name, failed ones included, before this one is appended:
    // with after = 2 the third call and those that follow get the failure's status.
    const auto done = std::count_if(calls.begin(), calls.end(), [&](const Call &c) { return c.name == call.name; });
    if (done >= script.failure->after) status = script.failure->status;
  }
  calls.push_back(std::move(call));
  return status;
}

void CheckStreamUnchanged(const char *name) {
  std::lock_guard lock(mutex);
  if (!stream.open) {
    breaches.push_back(std::string(name) + " without an open stream");
    return;
  }
  // Reads through the caller's own pointer, so the double given to DACOutputOpen has to outlive
  // the stream.
  if (*stream.rate != stream.rateValue) breaches.push_back(std::string(name) + ": the rate changed");
  if (stream.frame && std::memcmp(stream.frame, stream.frameCodes.data(), stream.frameCodes.size() * 2) != 0)
    breaches.push_back(std::string(name) + ": the frame buffer changed");
}

} // namespace

void Reset(Script next) {
  std::lock_guard lock(mutex);
  script = std::move(next);
  calls.clear();
  breaches.clear();
  stream = {};
}

std::vector<Call> Calls() {
  std::lock_guard lock(mutex);
  return calls;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call &call : Calls()) names.push_back(call.name);
  return names;
}

std::vector<std::string> Breaches() {
  std::lock_guard lock(mutex);
  return breaches;
}

} // namespace recording

using namespace recording;

extern "C" {

uint32_t GetDevices(void) {
  InCall in("GetDevices");
  Record({"GetDevices"});
  std::lock_guard lock(mutex);
  return script.mask;
}

int32_t QueryDeviceInfo(int32_t deviceIndex, uint32_t *productId, int32_t *nameLength, char *name, void *,
                        void *) {
  InCall in("QueryDeviceInfo");
  Record({"QueryDeviceInfo", deviceIndex, 0, nameLength ? static_cast<uint32_t>(*nameLength) : 0u});
  std::lock_guard lock(mutex);
  const auto found = script.boards.find(deviceIndex);
  if (found == script.boards.end()) return 1;
  const BoardAnswer &answer = found->second;
  if (answer.status != 0) return answer.status;
  *productId = answer.productId;
  if (name && nameLength) {
    // Copies no more than the caller has room for and adds no terminating null: with room for 4,
    // "Board zero" gives "Boar" and the length 4, unless the script reports another. A negative
    // length counts as 0.
    const auto written = std::min<std::size_t>(static_cast<std::size_t>(std::max(*nameLength, 0)), answer.name.size());
    std::memcpy(name, answer.name.data(), written);
    *nameLength = answer.reportedLength.value_or(static_cast<int32_t>(written));
  }
  return 0;
}

int32_t DACSetBoardRange(int32_t deviceIndex, int32_t rangeCode) {
  InCall in("DACSetBoardRange");
  Record({"DACSetBoardRange", deviceIndex, 0, 0, static_cast<uint32_t>(rangeCode)});
  return 0;
}

int32_t DACOutputProcess(int32_t deviceIndex, double *rateHz, uint32_t pointCount, const uint16_t *codes) {
  InCall in("DACOutputProcess");
  return Record(
      {"DACOutputProcess", deviceIndex, *rateHz, pointCount, 0, std::vector<uint16_t>(codes, codes + pointCount)});
}

int32_t DACOutputOpen(int32_t deviceIndex, double *rateHz) {
  InCall in("DACOutputOpen");
  const int32_t status = Record({"DACOutputOpen", deviceIndex, *rateHz});
  std::lock_guard lock(mutex);
  if (stream.open) breaches.push_back("DACOutputOpen while a stream is open");
  stream = {true, rateHz, *rateHz, nullptr, {}};
  return status;
}

int32_t DACOutputFrameRaw(int32_t deviceIndex, uint32_t pointCount, const uint16_t *codes) {
  InCall in("DACOutputFrameRaw");
  CheckStreamUnchanged("DACOutputFrameRaw");
  Call call{"DACOutputFrameRaw", deviceIndex, 0, pointCount};
  std::chrono::microseconds frameTime;
  {
    std::lock_guard lock(mutex);
    // With one buffer, the first frame's address and codes become the reference that later frames
    // and the close are held to; those later frames are logged without codes.
    if (!script.oneFrameBuffer) {
      call.codes.assign(codes, codes + pointCount);
    } else if (!stream.frame) {
      stream.frame = codes;
      stream.frameCodes.assign(codes, codes + pointCount);
      call.codes = stream.frameCodes;
    } else if (stream.frame != codes) {
      breaches.push_back("DACOutputFrameRaw: another frame buffer");
    }
    frameTime = script.frameTime;
  }
  const int32_t status = Record(std::move(call));
  // Sleeps with the mutex free but the InCall guard alive, so a call made from another thread
  // meanwhile is logged and noted as an overlap.
  std::this_thread::sleep_for(frameTime);
  return status;
}

int32_t DACOutputClose(int32_t deviceIndex, uint32_t closeFlags) {
  InCall in("DACOutputClose");
  CheckStreamUnchanged("DACOutputClose");
  Record({"DACOutputClose", deviceIndex, 0, 0, closeFlags});
  std::lock_guard lock(mutex);
  stream = {};
  return 0;
}

}
