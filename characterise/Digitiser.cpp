#include "Digitiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <quorvel/Quorvel.h>

#include "Figures.h"
#include "Marker.h"
#include "Player.h"
#include "Recorder.h"

namespace bench {

namespace {

constexpr int64_t kPiece = 1 << 16;
constexpr uint32_t kProbeCodes = 64;  // played first, to see the capture appear and its rate
constexpr double kHighestAsked = 384000;  // a capture device is asked for the board's rate up to this, else records at its own

std::string DigitiserName(const std::string &pcm) { return "the digitiser '" + pcm + "'"; }

// What the recorder says went wrong, which mostly names the device already.
std::string Failed(const std::string &pcm, const std::string &failure) {
  const std::string named = "'" + pcm + "'";
  return failure.rfind(named, 0) == 0 ? "the digitiser " + failure : DigitiserName(pcm) + ": " + failure;
}

unsigned AskedRate(double rate) { return rate <= kHighestAsked ? static_cast<unsigned>(std::lround(rate)) : 0; }

std::string Fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

void Check(const char *call, int32_t status) {
  if (status == QUORVEL_BAD_RATE) throw RateRefused(quorvel::CallFailed(call, status));
  if (status != QUORVEL_OK) throw play::BoardError(quorvel::CallFailed(call, status));
}

// Samples [base, base + n) of file, with their mean.
Response ResponseIn(const scope::SampleFile &file, int64_t base, int64_t n) {
  Response r;
  r.rate = file.Rate();
  r.count = n;
  r.read = [&file, base](int64_t at, int size, double *out) { file.Fractions(base + at, size, out); };
  std::vector<double> piece(kPiece);
  double sum = 0;
  for (int64_t at = 0; at < n; at += kPiece) {
    const auto size = static_cast<int>(std::min(kPiece, n - at));
    r.read(at, size, piece.data());
    for (int i = 0; i < size; ++i) sum += piece[static_cast<std::size_t>(i)];
  }
  r.mean = n > 0 ? sum / static_cast<double>(n) : 0;
  return r;
}

// The response in a capture that holds the output of every code played, from the first,
// at a whole number of samples a code; read as it grows.
class Captured : public Digitiser {
public:
  Response Play(const std::vector<uint16_t> &codes, int64_t first, int64_t count) override {
    const int64_t base = (played_ + first) * oversample_;
    Send(codes);
    played_ += static_cast<int64_t>(codes.size());
    file_.Refresh(int64_t{1} << 62, [](int64_t, const void *, std::size_t) {}, [](int64_t) {});
    const int64_t n = count * oversample_;
    if (file_.Samples() < base + n)
      throw ResponseError(file_.Path() + " holds " + std::to_string(file_.Samples()) + " samples, not the " + std::to_string(base + n) +
                          " of the codes played" + (offline_ ? ": not a recording of this sequence" : ""));
    return ResponseIn(file_, base, n);
  }

  int Oversample() const override { return oversample_; }
  bool DcCoupled() const override { return true; }
  bool Coherent() const override { return true; }
  std::optional<std::array<double, 2>> Volts() const override { return file_.Format().volts; }

protected:
  Captured(double rate, bool offline) : rate_(rate), offline_(offline) {}
  // Gives the codes to the board, or (offline) to nobody.
  virtual void Send(const std::vector<uint16_t> &codes) = 0;
  // Opens the capture, once it exists; what it is, for the message where it is not.
  void Open(const std::string &path, const std::string &what) {
    if (!file_.Open(path)) throw ResponseError(what + " (" + file_.Error() + ")");
    oversample_ = static_cast<int>(std::lround(file_.Rate() / rate_));
    if (oversample_ < 1 || std::abs(oversample_ * rate_ - file_.Rate()) > 0.5)
      throw ResponseError(path + ": its rate (" + std::to_string(file_.Rate()) + " Hz) is not a whole multiple of the codes'");
  }
  // The probe's idle codes, which every sequence starts with.
  static std::vector<uint16_t> Probe() { return std::vector<uint16_t>(kProbeCodes, 32768); }
  void Skip(int64_t codes) { played_ += codes; }

  double rate_;
  scope::SampleFile file_;

private:
  bool offline_;
  int oversample_ = 1;
  int64_t played_ = 0;
};

class Simulated final : public Captured {
public:
  Simulated(int32_t board, double rate, const std::string &path) : Captured(rate, false), board_(board) {
    Check("DACSetBoardRange", DACSetBoardRange(board_, 0));
    Send(Probe());
    Skip(kProbeCodes);
    Open(path, "the board wrote no analog capture: only the simulated board's analog output is measured by itself; --response FILE measures a recording");
  }
  std::string Describe() const override { return "the simulated board's analog capture, " + std::to_string(Oversample()) + " samples a code"; }

private:
  void Send(const std::vector<uint16_t> &codes) override {
    double rate = rate_;
    Check("DACOutputProcess", DACOutputProcess(board_, &rate, static_cast<uint32_t>(codes.size()), codes.data()));
  }
  int32_t board_;
};

class Recorded final : public Captured {
public:
  Recorded(const std::string &path, double rate) : Captured(rate, true), path_(path) {
    Open(path, path + ": cannot be read");
    Skip(kProbeCodes);
  }
  std::string Describe() const override { return path_ + " (recorded), " + std::to_string(Oversample()) + " samples a code"; }

private:
  void Send(const std::vector<uint16_t> &) override {}
  std::string path_;
};


// A capture device recording the board's output as it plays in real time, on a clock of
// its own. Each play is framed by markers: the first says where the codes lie in the
// recording, the distance to the second how far the clocks run apart.
class Live final : public Digitiser {
public:
  Live(int32_t board, double rate, const LiveSettings &settings)
      : board_(board), rate_(rate), settings_(settings),
        recorder_(scope::InputRequest{settings.pcm, "", AskedRate(rate), 0, {}, 0}) {
    Check("DACSetBoardRange", DACSetBoardRange(board_, 0));
    const auto deadline = Clock::now() + scope::Recorder::kPatience + std::chrono::seconds(1);
    scope::InputStatus status;
    const auto wait = [&] {
      if (Clock::now() > deadline) throw ResponseError(Name() + " did not start recording" + (file_.Error().empty() ? "" : " (" + file_.Error() + ")"));
      std::this_thread::sleep_for(kPoll);
    };
    while ((status = Poll()).phase == scope::InputStatus::kOpening) wait();
    granted_ = scope::GrantedLine(recorder_.Request(), status);
    if (settings_.channel > static_cast<int>(status.channels))
      throw ResponseError(granted_ + ": it has no channel " + std::to_string(settings_.channel));
    while (!file_.Open(recorder_.Path(), settings_.channel - 1)) wait();
    oversample_ = static_cast<int>(std::lround(status.rateHz / rate_));
    if (oversample_ < 1 || std::abs(oversample_ * rate_ - status.rateHz) > 0.5)
      throw ResponseError(granted_ + ": not a whole multiple of the board's " + std::to_string(std::lround(rate_)) +
                          " Hz (--rate sets the board's)");
    lower_ = std::min(rate_, static_cast<double>(status.rateHz));
    // A second of mid-scale first, for the way to the digitiser to settle (a sound server
    // fills its buffers, and a monitor may drop what it holds beyond them); then a marker
    // alone, so that the latency is known, where it is looked for, before the first stimulus.
    if (!settings_.alone) {
      Check("DACOutputProcess", DACOutputProcessAt(std::vector<uint16_t>(static_cast<std::size_t>(std::ceil(kSettleSeconds * rate_)), 32768)));
      Play({}, 0, 0);
    }
  }

  int Oversample() const override { return oversample_; }
  bool DcCoupled() const override { return settings_.dc; }
  const std::vector<Alignment> &Alignments() const override { return alignments_; }
  std::optional<std::array<double, 2>> Volts() const override {
    if (!settings_.rangeVolts) return std::nullopt;
    return std::array<double, 2>{-*settings_.rangeVolts, *settings_.rangeVolts};
  }
  std::string Describe() const override {
    std::string d = granted_ + ", channel " + std::to_string(settings_.channel) + (settings_.dc ? ", DC-coupled" : ", AC-coupled");
    if (settings_.alone) d += "; nothing played (the digitiser alone)";
    if (repeated_ > 0) d += "; " + std::to_string(repeated_) + (repeated_ == 1 ? " play" : " plays") + " repeated, the recording having lost or gained samples";
    d += settings_.rangeVolts ? "; full scale +-" + Fixed(*settings_.rangeVolts, 4) + " V" + (settings_.calibration.empty() ? "" : ", " + settings_.calibration)
                              : "; levels relative: dBFS of the digitiser, not calibrated";
    return d;
  }

  // Plays codes between markers, again while the recording loses or gains samples between
  // them, kAttempts times at most: the output while codes [first, first + count) played.
  Response Play(const std::vector<uint16_t> &codes, int64_t first, int64_t count) override {
    const double perCode = oversample_;
    const int64_t before = Held();
    if (settings_.alone) {  // nothing played: the digitiser alone, for as long as the codes would have
      const int64_t base = before + first * oversample_, n = count * oversample_;
      std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(codes.size()) / rate_));
      Await(base + n, static_cast<double>(n) / file_.Rate());
      return ResponseIn(file_, base, n);
    }
    const std::vector<uint16_t> marker = MarkerCodes(), gap(static_cast<std::size_t>(Gap()), 32768);
    std::vector<uint16_t> played;
    played.reserve(2 * (marker.size() + gap.size()) + codes.size());
    for (const auto *part : {&marker, &gap, &codes, &gap, &marker, &gap}) played.insert(played.end(), part->begin(), part->end());
    const auto lead = static_cast<double>(marker.size() + gap.size());
    const double apart = lead + static_cast<double>(codes.size() + gap.size());
    // A recording that lost or gained samples between the markers (an overrun, or a
    // sound server's glitch on the way) is no measurement: the play is repeated.
    for (int attempt = 1;; ++attempt) {
      const double at = static_cast<double>(attempt == 1 ? before : Held());
      const int64_t overruns = Poll().overruns;
      Check("DACOutputProcess", DACOutputProcessAt(played));
      const double rate = file_.Rate();
      // Near where the last was found, else anywhere within a second and a half; never
      // before the play, where the last play's second marker may lie.
      std::optional<Found> start;
      if (latency_) start = Find(std::max(at, at + *latency_ * rate - kNear * rate), at + *latency_ * rate + kNear * rate);
      if (!start) start = Find(at, at + kFarthest * rate);
      if (!start) {
        // A device with no clock of its own records nothing of the board.
        const std::string paced = scope::PacedLine(recorder_.Request(), Poll());
        throw ResponseError(Name() + " did not hear the board's marker within " + Seconds(kFarthest) + " of its playing: " +
                            (paced.empty() ? "is channel " + std::to_string(settings_.channel) + " connected to the board's output, at a level it records?"
                                           : paced));
      }
      // The second within the widest drift (kMostPpm) of where it would be on one clock.
      const double expected = start->at + apart * perCode, slack = (kSlack + kMostPpm * 1e-6 * apart / rate_) * rate;
      const std::optional<Found> end = Find(expected - slack, expected + slack);
      const bool whole = end && Poll().overruns == overruns;
      if (!whole && attempt < kAttempts) {
        ++repeated_;
        continue;
      }
      if (!end) {
        // Not the first marker again, where the codes between them are few.
        const std::optional<Found> near = Find(std::max(expected - kNear * rate, start->at + kMarkerSeconds * rate), expected + kNear * rate);
        throw ResponseError(Name() + " did not hear the board's second marker where it belongs, " + std::to_string(kAttempts) +
                            " times: the recording loses or gains samples (" +
                            (near ? "the last came " + Fixed((near->at - expected) / rate * 1e3, 1) + " ms from it" : "the last was not heard") + ")");
      }
      if (!whole) throw ResponseError(Name() + " overran while the board played, " + std::to_string(kAttempts) + " times: " + scope::LossLine(Poll()));
      latency_ = (start->at - at) / rate;
      const double ppm = ClockPpm(start->at, end->at, apart, perCode);
      alignments_.push_back({*latency_, ppm});
      const auto base = static_cast<int64_t>(std::llround(start->at + (lead + static_cast<double>(first)) * perCode * (1 + ppm * 1e-6)));
      return ResponseIn(file_, base, count * oversample_);
    }
  }

private:
  using Clock = std::chrono::steady_clock;
  static constexpr double kNear = 0.1, kFarthest = 1.5, kSlack = 0.005;  // s: where a marker is looked for
  static constexpr double kMostPpm = 1000;
  static constexpr int kAttempts = 3;
  static constexpr double kSettleSeconds = 1;
  static constexpr auto kPoll = std::chrono::milliseconds(10);

  std::string Name() const { return DigitiserName(settings_.pcm); }
  static std::string Seconds(double s) { return Fixed(s, 1) + " s"; }
  int64_t Gap() const { return static_cast<int64_t>(std::ceil(kMarkerSeconds * rate_ / 2)); }
  std::vector<uint16_t> MarkerCodes() const {
    const std::vector<double> m = MarkerSamples(rate_, lower_);
    std::vector<uint16_t> codes(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) codes[i] = static_cast<uint16_t>(std::lround(32768 + 32767 * m[i]));
    return codes;
  }
  int32_t DACOutputProcessAt(const std::vector<uint16_t> &codes) {
    double rate = rate_;
    return DACOutputProcess(board_, &rate, static_cast<uint32_t>(codes.size()), codes.data());
  }
  scope::InputStatus Poll() {
    scope::InputStatus status = recorder_.Poll();
    if (status.phase == scope::InputStatus::kFailed || status.phase == scope::InputStatus::kFinished)
      throw ResponseError(Failed(settings_.pcm, status.failure.empty() ? "it stopped recording" : status.failure));
    return status;
  }
  // The samples the recording holds now.
  int64_t Held() {
    Poll();
    file_.Refresh(int64_t{1} << 62, [](int64_t, const void *, std::size_t) {}, [](int64_t) {});
    return file_.Samples();
  }
  // Waits for the recording to hold samples, as long as they take to come and a little more.
  void Await(int64_t samples, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds + kFarthest)) +
                          scope::Recorder::kPatience;
    while (Held() < samples) {
      if (Clock::now() > deadline) throw ResponseError(Name() + " stopped delivering");
      std::this_thread::sleep_for(kPoll);
    }
  }
  std::optional<Found> Find(double from, double to) {
    const auto first = std::max<int64_t>(0, static_cast<int64_t>(from)), last = static_cast<int64_t>(std::ceil(to));
    const double rate = file_.Rate();
    Await(last + static_cast<int64_t>(std::ceil(kMarkerSeconds * rate)) + 1, std::max(0.0, (to - static_cast<double>(Held())) / rate));
    const scope::SampleFile &file = file_;
    return FindMarker([&file](int64_t at, int n, double *out) { file.Fractions(at, n, out); }, first, last, rate, lower_);
  }

  int32_t board_;
  double rate_, lower_ = 0;
  LiveSettings settings_;
  scope::Recorder recorder_;
  scope::SampleFile file_;
  std::string granted_;
  int oversample_ = 1;
  std::optional<double> latency_;
  std::vector<Alignment> alignments_;
  int repeated_ = 0;
};

} // namespace

const std::vector<Alignment> &Digitiser::Alignments() const {
  static const std::vector<Alignment> none;
  return none;
}

double MedianOf(std::vector<double> values) {
  if (values.empty()) return NAN;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

std::string Calibration::Words(double rms) const {
  char text[96];
  std::snprintf(text, sizeof text, "calibrated against %.6g V rms at %.6g Hz", rms, hz);
  return text;
}

Calibration Calibrate(const LiveSettings &settings, double rate, double rms, const std::atomic<int> *stop) {
  const std::string name = DigitiserName(settings.pcm);
  scope::Recorder recorder(scope::InputRequest{settings.pcm, "", AskedRate(rate), 0, {}, kCalibrationSettle + kCalibrationSeconds});
  const auto deadline =
      std::chrono::steady_clock::now() + scope::Recorder::kPatience + std::chrono::duration<double>(kCalibrationSettle + kCalibrationSeconds + 1);
  scope::InputStatus status = recorder.Poll();
  const auto stopped = [stop] { return stop && stop->load() != 0; };
  for (; (status.phase == scope::InputStatus::kOpening || status.phase == scope::InputStatus::kRecording) && !stopped(); status = recorder.Poll()) {
    if (std::chrono::steady_clock::now() > deadline) throw ResponseError(name + " stopped delivering the calibration's recording");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (stopped()) return {};
  if (status.phase == scope::InputStatus::kFailed) throw ResponseError(Failed(settings.pcm, status.failure));
  if (settings.channel > static_cast<int>(status.channels))
    throw ResponseError(scope::GrantedLine(recorder.Request(), status) + ": it has no channel " + std::to_string(settings.channel));
  scope::SampleFile file;
  if (!file.Open(recorder.Path(), settings.channel - 1)) throw ResponseError(name + ": its calibration recording cannot be read (" + file.Error() + ")");
  file.Refresh(int64_t{1} << 62, [](int64_t, const void *, std::size_t) {}, [](int64_t) {});
  const auto settled = std::min(file.Samples(), static_cast<int64_t>(std::lround(kCalibrationSettle * file.Rate())));
  const Response r = ResponseIn(file, settled, file.Samples() - settled);
  dsp::SpectrumSettings wide;  // the whole band, Blackman-Harris: wherever the tone is
  const dsp::Figures f = dsp::MeasureSpan(r.read, 0, r.count, r.rate, r.mean, wide, 24).figures;
  if (f.verdict != dsp::Verdict::kTone || !(f.dbfs > -120))
    throw ResponseError(name + " recorded no clear tone to calibrate against (" + dsp::Sentence(f.verdict) + "): is a sine of " + Fixed(rms, 4) +
                        " V rms connected to channel " + std::to_string(settings.channel) + "?");
  // A full-scale sine reads 0 dBFS: the tone's peak is 10^(dBFS/20) of full scale, and rms * sqrt(2) volts.
  return {rms * std::sqrt(2.0) / std::pow(10, f.dbfs / 20), f.hz, f.dbfs};
}

std::unique_ptr<Digitiser> LiveCapture(int32_t board, double rate, const LiveSettings &settings) {
  return std::make_unique<Live>(board, rate, settings);
}

std::unique_ptr<Digitiser> SimulatedCapture(int32_t board, double rate, const std::string &path) {
  return std::make_unique<Simulated>(board, rate, path);
}

std::unique_ptr<Digitiser> RecordedResponse(const std::string &path, double rate) { return std::make_unique<Recorded>(path, rate); }

} // namespace bench
