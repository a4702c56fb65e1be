// A capture device recorded to a capture file on a thread of its own; the scope follows
// the file as it follows any that grows. Nothing here waits on the device: its owner
// polls, and a device that does not answer, refuses what is asked or stops delivering
// is said in one line, given up on within kPatience. A device with no clock of its own,
// which delivers as fast as it is read (ALSA's null, its file plugin), is read at its
// rate; and a recording ends, said, before it would leave its disk without room.
#ifndef SCOPE_INPUT_RECORDER_H
#define SCOPE_INPUT_RECORDER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace scope {

// The samples recorded, each as a WAV holds it: 16, 24 (in three bytes) and 32-bit
// integers, and 32-bit floats.
enum class InputFormat { kS16, kS24, kS32, kFloat };
// From "S16", "S24", "S32" or "FLOAT", in any case.
std::optional<InputFormat> InputFormatNamed(const std::string &name);
// "16-bit" ... "32-bit float".
std::string NameOf(InputFormat format);

struct InputRequest {
  std::string pcm;   // an ALSA capture PCM
  std::string path;  // the capture file; empty: one in a temporary folder of its own, removed with the recorder
  unsigned rateHz = 0;    // 0: the device's own
  unsigned channels = 0;  // 0: the device's own
  std::optional<InputFormat> format;  // none: the device's own
  double seconds = 0;  // how long to record; 0: until stopped
};

struct InputStatus {
  enum Phase { kOpening, kRecording, kFinished, kFailed };
  Phase phase = kOpening;
  // What the device granted, from kRecording on.
  unsigned rateHz = 0, channels = 0;
  InputFormat format = InputFormat::kS16;
  int64_t frames = 0;  // in the file
  int64_t overruns = 0, lost = 0;  // the frames lost in them, about
  bool paced = false;  // it delivered faster than real time, and was read at its rate
  std::string failure;  // why it failed, in one line
};

// What the device granted, and what of it differs from what was asked.
std::string GrantedLine(const InputRequest &request, const InputStatus &status);
// The overruns and the frames they lost, or empty for none.
std::string LossLine(const InputStatus &status);
// That the device delivers faster than real time, or empty for one that keeps time.
std::string PacedLine(const InputRequest &request, const InputStatus &status);

class Recorder {
public:
  // Starts recording.
  explicit Recorder(InputRequest request);
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // Where it stands; a device that has not answered or delivered for kPatience is
  // given up on.
  InputStatus Poll();
  // Ends the recording without waiting: once the device next answers, what it gives is
  // not kept, and the file is closed with its sizes.
  void AskToStop();
  // The same, waiting for it. A thread stuck in the sound library is left behind after a
  // second: nothing waits for a device that does not answer.
  void Stop();
  const InputRequest &Request() const { return request_; }
  const std::string &Path() const { return request_.path; }

  static constexpr std::chrono::milliseconds kPatience{2000};
  // The most a device's frames are read ahead of the clock since it started: half a
  // second (what a sound server may hand over at once), and 1 % over its rate, which no
  // converter's clock is off by.
  static constexpr double kLeadSeconds = 0.5, kFastest = 0.01;

  struct Shared;

private:
  InputRequest request_;
  std::string folder_;  // the temporary folder, removed with the recorder
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

} // namespace scope

#endif
