// What the scope's tests share, on every floor: a test's own folder, the chirp the
// program plays, captures written as the board writes them and read back as traces, and
// hand-made WAV headers.
#ifndef TESTS_SCOPECAPTURES_H
#define TESTS_SCOPECAPTURES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Capture.h"
#include "Synthesis.h"
#include "TempFolder.h"
#include "Trace.h"

namespace scope_captures {

class ScopeCaptures : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    TARBWave wave;
    GenerateChirp(wave, 880, 220, 44100);
    chirp.assign(wave.Data(), wave.Data() + wave.Length());
  }

  // A capture of codes at rate, as the board writes it, read whole.
  scope::Trace &Captured(const std::vector<uint16_t> &codes, int rate = 44100) {
    const std::string path = At("m" + std::to_string(files++) + ".wav");
    {
      board::Capture capture(path);
      capture.Write(rate, codes.data(), codes.size());
    }
    traces.push_back(std::make_unique<scope::Trace>());
    traces.back()->Open(path);
    traces.back()->Refresh();
    return *traces.back();
  }

  std::vector<uint16_t> chirp;  // a quarter second, 880 Hz down to 220 Hz
  int files = 0;
  std::vector<std::unique_ptr<scope::Trace>> traces;
};

// A WAV header: format tag, bits, and the data size it declares.
inline std::string Header(uint16_t tag, uint16_t bits, uint32_t dataBytes) {
  std::string h = "RIFF\0\0\0\0WAVEfmt \x10\0\0\0";
  h.resize(44);
  auto put = [&](std::size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
  };
  std::memcpy(h.data(), "RIFF", 4);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put(4, 36 + dataBytes, 4);
  put(16, 16, 4);
  put(20, tag, 2);
  put(22, 1, 2);
  put(24, 44100, 4);
  put(28, 44100 * bits / 8, 4);
  put(32, bits / 8, 2);
  put(34, bits, 2);
  std::memcpy(h.data() + 36, "data", 4);
  put(40, dataBytes, 4);
  return h;
}

// The same header as RF64, the WAV of more than 4 GiB, with its ds64 chunk.
inline std::string RF64(std::string riff) {
  std::string ds64("ds64\x1c\0\0\0", 8);
  ds64.resize(8 + 28);
  riff.replace(0, 4, "RF64");
  return riff.insert(12, ds64);
}

// Codes of a sum of sines (amplitude in samples, frequency in Hz) and an offset, rounded.
inline std::vector<uint16_t> Tones(int rate, int samples, std::vector<std::pair<double, double>> tones, double offset = 0) {
  std::vector<uint16_t> codes(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    double v = offset;
    for (const auto &[amplitude, hz] : tones) v += amplitude * std::sin(2 * M_PI * hz * i / rate);
    codes[static_cast<std::size_t>(i)] = static_cast<uint16_t>(std::clamp(std::lround(v), -32768L, 32767L) + 32768);
  }
  return codes;
}

} // namespace scope_captures

#endif
