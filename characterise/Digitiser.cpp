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

class Simulated final : public Digitiser {
public:
  Simulated(int32_t board, double rate, std::string path) : board_(board), rate_(rate), path_(std::move(path)) {
    Check("DACSetBoardRange", DACSetBoardRange(board_, 0));
    const std::vector<uint16_t> idle(kProbeCodes, 32768);
    Send(idle);
    if (!file_.Open(path_))
      throw ResponseError("the board wrote no analog capture (" + file_.Error() +
                          "): only the simulated board's analog output can be measured");
    oversample_ = static_cast<int>(std::lround(file_.Rate() / rate_));
    if (oversample_ < 1 || std::abs(oversample_ * rate_ - file_.Rate()) > 0.5)
      throw ResponseError("the analog capture's rate (" + std::to_string(file_.Rate()) + " Hz) is not a whole multiple of the codes'");
  }

  Response Play(const std::vector<uint16_t> &codes, int64_t first, int64_t count) override {
    const int64_t base = (played_ + first) * oversample_;
    Send(codes);
    file_.Refresh(int64_t{1} << 62, [](const void *, std::size_t) {}, [](int64_t) {});
    const int64_t n = count * oversample_;
    if (file_.Samples() < base + n)
      throw ResponseError("the analog capture holds " + std::to_string(file_.Samples()) + " samples, not the " +
                          std::to_string(base + n) + " played");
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
  std::optional<std::array<double, 2>> Volts() const override { return file_.Format().volts; }
  std::string Describe() const override {
    return "the simulated board's analog capture, " + std::to_string(oversample_) + " samples a code";
  }

private:
  void Send(const std::vector<uint16_t> &codes) {
    double rate = rate_;
    Check("DACOutputProcess", DACOutputProcess(board_, &rate, static_cast<uint32_t>(codes.size()), codes.data()));
    played_ += static_cast<int64_t>(codes.size());
  }

  int32_t board_;
  double rate_;
  std::string path_;
  scope::SampleFile file_;
  int oversample_ = 1;
  int64_t played_ = 0;
};

} // namespace

std::unique_ptr<Digitiser> SimulatedCapture(int32_t board, double rate, const std::string &path) {
  return std::make_unique<Simulated>(board, rate, path);
}

} // namespace bench
