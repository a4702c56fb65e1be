#include "Digitiser.h"

#include <algorithm>
#include <cmath>

#include <quorvel/Quorvel.h>

#include "Player.h"

namespace bench {

namespace {

constexpr int64_t kPiece = 1 << 16;
constexpr uint32_t kProbeCodes = 64;  // played first, to see the capture appear and its rate

void Check(const char *call, int32_t status) {
  if (status == QUORVEL_BAD_RATE) throw RateRefused(quorvel::CallFailed(call, status));
  if (status != QUORVEL_OK) throw play::BoardError(quorvel::CallFailed(call, status));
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
    Response r;
    r.rate = file_.Rate();
    r.count = n;
    const scope::SampleFile &file = file_;
    r.read = [&file, base](int64_t at, int size, double *out) { file.Fractions(base + at, size, out); };
    std::vector<double> piece(kPiece);
    double sum = 0;
    for (int64_t at = 0; at < n; at += kPiece) {
      const auto size = static_cast<int>(std::min(kPiece, n - at));
      r.read(at, size, piece.data());
      for (int i = 0; i < size; ++i) sum += piece[static_cast<std::size_t>(i)];
    }
    r.mean = sum / static_cast<double>(n);
    return r;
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

} // namespace

std::unique_ptr<Digitiser> SimulatedCapture(int32_t board, double rate, const std::string &path) {
  return std::make_unique<Simulated>(board, rate, path);
}

std::unique_ptr<Digitiser> RecordedResponse(const std::string &path, double rate) { return std::make_unique<Recorded>(path, rate); }

} // namespace bench
