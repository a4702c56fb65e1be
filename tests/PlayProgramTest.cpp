// frelisk-play as a user runs it, on the simulated board with its capture.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <CaptureFormat.h>

#include "Synthesis.h"
#include "TempFolder.h"

namespace {

struct Outcome {
  int status = -1;
  std::string said;
};

// Runs frelisk-play through the shell: arguments as written there, after what feeds it.
Outcome RunPlay(const std::string &arguments, const std::string &feed = {}) {
  const std::string command = feed + "QUORVEL_MONITOR=none " + std::string(FRELISK_PLAY) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  Outcome out;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.said.append(buffer, n);
  out.status = WEXITSTATUS(pclose(pipe));
  return out;
}

// The samples of a file's first channel as 16-bit codes, as libsndfile reads them.
std::vector<uint16_t> Codes(const std::string &path, int *rate = nullptr) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  if (rate) *rate = info.samplerate;
  std::vector<uint16_t> codes;
  for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(info.channels))
    codes.push_back(static_cast<uint16_t>(samples[i] + 32768));
  return codes;
}

void WriteFile(const std::string &path, int format, int channels, const std::vector<double> &frames, int rate = 8000) {
  SF_INFO info{0, rate, channels, SF_FORMAT_WAV | format, 0, 0};
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  sf_writef_double(file, frames.data(), static_cast<sf_count_t>(frames.size()) / channels);
  sf_close(file);
}

class PlayProgram : public TempFolderTest {};

// A sine as the definition gives it, worked out here in long double: A sin(2 pi f n /
// rate) with A = 32768 10^(level / 20), rounded half to even and clipped to 16 bits.
std::vector<uint16_t> DefinedSine(long double cyclesPerSample, double levelDbfs, int64_t n, int64_t coherentCycles = 0) {
  std::vector<uint16_t> codes;
  const long double amplitude = 32768.0L * std::pow(10.0L, static_cast<long double>(levelDbfs) / 20);
  for (int64_t j = 0; j < n; ++j) {
    const long double turns = coherentCycles ? static_cast<long double>(coherentCycles * j % n) / n : cyclesPerSample * j;
    const long double x = std::nearbyint(amplitude * std::sin(2 * 3.14159265358979323846264338327950288L * turns));
    codes.push_back(static_cast<uint16_t>(std::clamp(x, -32768.0L, 32767.0L) + 32768));
  }
  return codes;
}

TEST_F(PlayProgram, ASineIsItsDefinitionCodeForCodeCoherentAndDitheredAsAsked) {
  const Outcome plain = RunPlay("--sine 1234.5 --level -6 --duration 0.5 --rate 48000 --write " + At("plain.wav"));
  ASSERT_EQ(plain.status, 0) << plain.said;
  EXPECT_EQ(Codes(At("plain.wav")), DefinedSine(1234.5L / 48000, -6, 24000));

  const Outcome coherent = RunPlay("--sine 997 --level -0.5 --coherent --record 65536 --write " + At("coherent.wav"));
  ASSERT_EQ(coherent.status, 0) << coherent.said;
  long long cycles = 0, samples = 0;
  double hz = 0;
  ASSERT_EQ(std::sscanf(coherent.said.c_str(), "frelisk-play: --coherent: %lf Hz, %lld cycles in %lld samples", &hz, &cycles, &samples), 3)
      << coherent.said;
  EXPECT_EQ(samples, 65536);
  EXPECT_NEAR(hz, static_cast<double>(cycles) * 44100 / 65536, 1e-6);
  EXPECT_NEAR(hz, 997, 44100.0 / 65536);
  for (long long d = 2; d * d <= cycles; ++d) EXPECT_NE(cycles % d, 0) << cycles << " cycles: not prime";
  EXPECT_EQ(Codes(At("coherent.wav")), DefinedSine(0, -0.5, 65536, cycles));

  // Triangular dither of +-1 LSB: the error from the sine itself has a variance of 1/12
  // (the rounding) + 1/6 (the dither); the same seed gives the same codes.
  for (const char *seed : {"7", "7", "8"})
    ASSERT_EQ(RunPlay("--sine 997 --level -0.5 --coherent --record 65536 --dither tpdf --seed " + std::string(seed) + " --write " + At(std::string("d") + seed + ".wav")).status, 0);
  const std::vector<uint16_t> dithered = Codes(At("d7.wav"));
  EXPECT_EQ(Codes(At("d7.wav")), dithered);
  EXPECT_NE(Codes(At("d8.wav")), dithered);
  const long double amplitude = 32768.0L * std::pow(10.0L, -0.5L / 20);
  long double squares = 0;
  for (int64_t j = 0; j < 65536; ++j) {
    const long double exact = amplitude * std::sin(2 * 3.14159265358979323846264338327950288L * static_cast<long double>(cycles * j % 65536) / 65536);
    squares += std::pow(static_cast<long double>(dithered[static_cast<std::size_t>(j)]) - 32768 - exact, 2);
  }
  EXPECT_NEAR(static_cast<double>(squares / 65536), 0.25, 0.25 * 0.05);

  for (const auto &[arguments, said] : {std::pair{"--sine 30k --write x.wav", "--sine 30000: not below half the rate (22050 Hz)"},
                                        std::pair{"--sine 1k --level 1 --write x.wav", "--level 1: not a level in dBFS"},
                                        std::pair{"--sine 1k --duration -1 --write x.wav", "--duration -1: not a duration"},
                                        std::pair{"--chirp 1 2 --dither tpdf", "go with a signal"}}) {
    const Outcome bad = RunPlay(arguments);
    EXPECT_EQ(bad.status, 2) << arguments << ": " << bad.said;
    EXPECT_NE(bad.said.find(said), std::string::npos) << arguments << ": " << bad.said;
  }
}

// The other signals against their definitions, worked out here: two tones, sweeps and a
// square code for code; noise by its rms, its seed and its spectrum's tilt.
TEST_F(PlayProgram, EachTestSignalIsItsDefinition) {
  constexpr long double kTwoPi = 2 * 3.14159265358979323846264338327950288L;
  const auto code = [](long double x) { return static_cast<uint16_t>(std::clamp(std::nearbyint(x), -32768.0L, 32767.0L) + 32768); };
  const long double a = 32768.0L * std::pow(10.0L, -3.0L / 20);  // --level -3
  const long double seconds = 0.25L, rate = 48000;
  struct Case { std::string arguments; std::function<long double(long double t)> value; };
  const std::vector<Case> cases = {
      {"--two-tone 60 7k --ratio 4:1", [&](long double t) { return a * 0.8L * std::sin(kTwoPi * 60 * t) + a * 0.2L * std::sin(kTwoPi * 7000 * t); }},
      {"--sweep 100 10k", [&](long double t) { return a * std::sin(kTwoPi * (100 * t + (10000 - 100) * t * t / (2 * seconds))); }},
      {"--sweep 100 10k --log", [&](long double t) {
         const long double k = std::log(100.0L);
         return a * std::sin(kTwoPi * (100 * seconds / k * (std::exp(k * t / seconds) - 1)));
       }},
      {"--square 1k", [&](long double t) { return std::fmod(1000 * t, 1.0L) < 0.5L ? a : -a; }},
      {"--dc 40000", [](long double) { return 40000.0L - 32768; }},
  };
  for (const Case &c : cases) {
    const Outcome made = RunPlay(c.arguments + " --level -3 --duration 0.25 --rate 48k --write " + At("g.wav"));
    ASSERT_EQ(made.status, 0) << c.arguments << ": " << made.said;
    const std::vector<uint16_t> got = Codes(At("g.wav"));
    ASSERT_EQ(got.size(), 12000u) << c.arguments;
    int differ = 0;
    for (std::size_t n = 0; n < got.size(); ++n) differ += got[n] != code(c.value(static_cast<long double>(n) / rate)) ? 1 : 0;
    EXPECT_EQ(differ, 0) << c.arguments << ": codes not the definition's";
  }
  // Noise at an rms of -20 dBFS (2317 codes), repeated by its seed; white has as much power
  // in its differences as in itself twice over, pink (most of it low) far less.
  for (const char *colour : {"white", "pink"}) {
    for (const char *seed : {"5", "5", "6"})
      ASSERT_EQ(RunPlay(std::string("--noise ") + colour + " --level -20 --duration 2 --seed " + seed + " --write " + At(std::string(colour) + seed + ".wav")).status, 0);
    const std::vector<uint16_t> noise = Codes(At(std::string(colour) + "5.wav"));
    EXPECT_EQ(Codes(At(std::string(colour) + "5.wav")), noise);
    EXPECT_NE(Codes(At(std::string(colour) + "6.wav")), noise);
    long double squares = 0, differences = 0, mean = 0;
    for (const uint16_t c : noise) mean += c;
    mean /= static_cast<long double>(noise.size());
    for (std::size_t n = 0; n < noise.size(); ++n) {
      squares += std::pow(noise[n] - mean, 2);
      if (n > 0) differences += std::pow(static_cast<long double>(noise[n]) - noise[n - 1], 2);
    }
    const double rms = std::sqrt(static_cast<double>(squares) / static_cast<double>(noise.size()));
    EXPECT_NEAR(20 * std::log10(rms * std::sqrt(2.0) / 32768), -20, std::string(colour) == "white" ? 0.1 : 1.0) << colour;
    const double tilt = static_cast<double>(differences / squares);
    if (std::string(colour) == "white") {
      EXPECT_NEAR(tilt, 2, 0.05);
    } else {
      EXPECT_LT(tilt, 0.5) << "pink: most of its power low";
    }
  }
}

// A seed gives the same noise and dither on every processor: each build of the vectorised
// loops (as narrow as FRELISK_VECTORS asks) writes the same codes.
TEST_F(PlayProgram, NoiseAndDitherAreTheSameOnEveryBuild) {
  for (const char *signal : {"--noise white", "--noise pink", "--sweep 20 2M --log --dither tpdf", "--dc 32768 --dither tpdf"}) {
    std::vector<uint16_t> widest;
    for (const char *vectors : {"", "baseline", "avx2"}) {
      const Outcome made = RunPlay(std::string(signal) + " --level -10 --duration 0.1 --rate 4.41M --seed 9 --write " + At("n.wav"),
                                   std::string("FRELISK_VECTORS=") + vectors + " ");
      ASSERT_EQ(made.status, 0) << signal << ": " << made.said;
      const std::vector<uint16_t> codes = Codes(At("n.wav"));
      ASSERT_EQ(codes.size(), 441000u) << signal;
      if (widest.empty()) widest = codes;
      EXPECT_EQ(codes, widest) << signal << " built for " << vectors;
    }
  }
}

uint64_t Le(const unsigned char *at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

// A WAV written without knowing its length has room in its header for RF64's sizes (the
// WAV of more than 4 GiB), and says them once the data passes what 32 bits hold.
TEST_F(PlayProgram, AWavOfUnknownLengthCanGrowPastFourGiBAsRf64) {
  std::vector<double> ramp(20000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i % 2000) / 2000 - 0.5;
  WriteFile(At("in.wav"), SF_FORMAT_PCM_16, 1, ramp);
  const Outcome written = RunPlay("- --write " + At("out.wav"), "cat " + At("in.wav") + " | ");
  ASSERT_EQ(written.status, 0) << written.said;
  EXPECT_EQ(Codes(At("out.wav")), Codes(At("in.wav")));
  EXPECT_EQ(std::filesystem::file_size(At("out.wav")), capture::kHeader64Bytes + 2 * ramp.size());
  std::ifstream file(At("out.wav"), std::ios::binary);
  std::string head(capture::kHeader64Bytes, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_EQ(head.substr(0, 4) + head.substr(12, 4), "RIFFJUNK");

  // At the header's own limit and past it.
  constexpr uint64_t kLargestRiff = 0xFFFFFFFFull - (capture::kHeader64Bytes - 8);
  const capture::Header64 riff = capture::MakeHeader64(44100, kLargestRiff);
  EXPECT_EQ(std::string(riff.begin(), riff.begin() + 4), "RIFF");
  EXPECT_EQ(Le(&riff[4], 4), 0xFFFFFFFFull);
  EXPECT_EQ(Le(&riff[76], 4), kLargestRiff);
  const uint64_t data = 5'000'000'002;
  const capture::Header64 rf64 = capture::MakeHeader64(4410000, data);
  EXPECT_EQ(std::string(rf64.begin(), rf64.begin() + 4) + std::string(rf64.begin() + 12, rf64.begin() + 16), "RF64ds64");
  EXPECT_EQ(Le(&rf64[4], 4), 0xFFFFFFFFull);
  EXPECT_EQ(Le(&rf64[16], 4), 28u);
  EXPECT_EQ(Le(&rf64[20], 8), data + capture::kHeader64Bytes - 8);
  EXPECT_EQ(Le(&rf64[28], 8), data);
  EXPECT_EQ(Le(&rf64[36], 8), data / 2);
  EXPECT_EQ(std::string(rf64.begin() + 48, rf64.begin() + 52), "fmt ");
  EXPECT_EQ(Le(&rf64[60], 4), 4410000u);
  EXPECT_EQ(std::string(rf64.begin() + 72, rf64.begin() + 76), "data");
  EXPECT_EQ(Le(&rf64[76], 4), 0xFFFFFFFFull);
}

TEST_F(PlayProgram, AFilePlayedIsCapturedCodeForCodeAndTheChirpWrittenIsTheWindowsChirp) {
  std::vector<double> stereo;
  for (int i = 0; i < 20000; ++i) {  // 2.5 s at 8 kHz: streamed in ten frames
    stereo.push_back(std::sin(i * 0.01) * 0.3);
    stereo.push_back(((i * 7919) % 65536 - 32768) / 32768.0);  // every code, in a scramble
  }
  WriteFile(At("two.wav"), SF_FORMAT_PCM_16, 2, stereo);
  setenv("QUORVEL_CAPTURE", At("cap.wav").c_str(), 1);
  const Outcome streamed = RunPlay("--quiet --channel 2 " + At("two.wav"));
  unsetenv("QUORVEL_CAPTURE");
  EXPECT_EQ(streamed.status, 0) << streamed.said;
  int rate = 0;
  const std::vector<uint16_t> heard = Codes(At("cap.wav"), &rate);
  std::vector<uint16_t> second;
  {
    SF_INFO info{};
    SNDFILE *file = sf_open(At("two.wav").c_str(), SFM_READ, &info);
    std::vector<short> samples(40000);
    sf_readf_short(file, samples.data(), 20000);
    sf_close(file);
    for (int i = 0; i < 20000; ++i) second.push_back(static_cast<uint16_t>(samples[static_cast<std::size_t>(2 * i + 1)] + 32768));
  }
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(heard, second);

  const Outcome written = RunPlay("--chirp 27.5 28.16k --rate 4.41M --write " + At("chirp.wav"));
  EXPECT_EQ(written.status, 0) << written.said;
  TARBWave wave;
  GenerateChirp(wave, 27.5, 28160, 4410000);
  EXPECT_EQ(Codes(At("chirp.wav"), &rate), std::vector<uint16_t>(wave.Data(), wave.Data() + wave.Length()));
  EXPECT_EQ(rate, 4410000);
}

TEST_F(PlayProgram, OtherFormatsAreScaledWithRoundingAndClippingAndSaidOnce) {
  // 24-bit: 0x1234C0 rounds up to 0x1235; float 1.5 clips to 32767, -2 to -32768.
  WriteFile(At("24.wav"), SF_FORMAT_PCM_24, 1, {0x1234C0 / 8388608.0, -0x123440 / 8388608.0, 0.5});
  // +1.0 is one step past the top code; halves round to even; a NaN plays as 0.
  WriteFile(At("f.wav"), SF_FORMAT_FLOAT, 1, {1.5, -2, 0.25, -0.00002, 1.0, 1.5 / 32768, 2.5 / 32768, NAN});
  const Outcome a = RunPlay(At("24.wav") + " --write " + At("24-16.wav"));
  const Outcome b = RunPlay(At("f.wav") + " --write " + At("f-16.wav"));
  EXPECT_EQ(a.status, 0) << a.said;
  EXPECT_EQ(Codes(At("24-16.wav")), (std::vector<uint16_t>{0x1235 + 32768, 32768 - 0x1234, 16384 + 32768}));
  EXPECT_NE(a.said.find("24 bit"), std::string::npos) << a.said;
  EXPECT_EQ(b.status, 0) << b.said;
  EXPECT_EQ(Codes(At("f-16.wav")), (std::vector<uint16_t>{65535, 0, 8192 + 32768, 32767, 65535, 32770, 32770, 32768}));
  EXPECT_NE(b.said.find("3 of them clipped, 1 not a number (played as 0)"), std::string::npos) << b.said;
  EXPECT_EQ(std::count(b.said.begin(), b.said.end(), '\n'), 1) << b.said;
}

TEST_F(PlayProgram, BadInputIsOneClearLineAndItsStatus) {
  std::ofstream(At("text.wav")) << "not a sound file";
  WriteFile(At("empty.wav"), SF_FORMAT_PCM_16, 1, {});
  std::ofstream(At("nothing.flac")).close();
  WriteFile(At("ok.wav"), SF_FORMAT_PCM_16, 1, std::vector<double>(100, 0.1));
  WriteFile(At("fast.wav"), SF_FORMAT_PCM_16, 1, std::vector<double>(100, 0.1), 2'000'000'000);
  std::filesystem::create_symlink(At("ok.wav"), At("link.wav"));
  struct Case { std::string arguments; int status; const char *said; };
  const std::vector<Case> cases = {
      {At("missing.wav"), 3, "missing.wav"},
      {At("text.wav"), 3, "text.wav"},
      {At("empty.wav"), 3, "no samples"},
      {At("nothing.flac"), 3, "nothing.flac': an empty file (0 bytes)"},
      {"- < " + At("nothing.flac"), 3, "standard input: an empty file (0 bytes)"},
      {At("ok.wav") + " --rate 10", 1, "status 2 (the board does not take that rate)"},
      {At("ok.wav") + " --frobnicate", 2, "unknown option --frobnicate"},
      {At("ok.wav") + " --board 99", 2, "--board 99"},
      {At("ok.wav") + " --board 7", 1, "status 1 (no board answers at that index)"},
      {"--chirp 100 100 --rate 1", 2, "no samples"},
      // Frames are made only for a rate the board takes: not gigabytes of them first.
      {At("fast.wav") + " --loop 2", 1, "status 2 (the board does not take that rate)"},
      // Writing the input would destroy it, however it is spelt.
      {At("ok.wav") + " --write " + (dir / "." / "ok.wav").string(), 2, "that is the input itself"},
      {At("link.wav") + " --write " + At("ok.wav"), 2, "that is the input itself"},
      {"- --write " + At("ok.wav") + " < " + At("ok.wav"), 2, "that is the input itself"},
      {"--raw - --loop 2 < /dev/null", 2, "--loop 2: the input is a stream"},
  };
  for (const Case &row : cases) {
    const Outcome out = RunPlay(row.arguments);
    EXPECT_EQ(out.status, row.status) << row.arguments << ": " << out.said;
    EXPECT_NE(out.said.find(row.said), std::string::npos) << row.arguments << ": " << out.said;
  }
  EXPECT_EQ(Codes(At("ok.wav")), std::vector<uint16_t>(100, Codes(At("ok.wav")).front()));
  EXPECT_EQ(Codes(At("ok.wav")).size(), 100u);
}

// Each thing worth knowing is one line: what played, which channel, a chirp that
// aliases, a bad option (with where to look, not the whole usage).
TEST_F(PlayProgram, WhatHappenedIsSaidInOneLineEach) {
  WriteFile(At("two.wav"), SF_FORMAT_PCM_16, 2, std::vector<double>(200, 0.1));
  struct Case { std::string arguments; int status; std::vector<std::string> lines; };
  const std::vector<Case> cases = {
      {"--quiet --chirp 880 220 --loop 2", 0,
       {"frelisk-play: 2 frames played (0.50 s), 0 underruns, 0 samples clipped; no real-time priority (FRELISK_REALTIME=0)"}},
      {"--quiet --channel 2 " + At("two.wav"),
       0,
       {"frelisk-play: '" + At("two.wav") + "' has 2 channels: channel 2 plays (--channel N for another)",
        "frelisk-play: 1 frame played (0.01 s), 0 underruns, 0 samples clipped"}},
      {"--quiet " + At("two.wav"),
       0,
       {"frelisk-play: '" + At("two.wav") + "' has 2 channels: channel 1 plays (--channel N for another)",
        "frelisk-play: 1 frame played (0.01 s), 0 underruns, 0 samples clipped"}},
      {"--quiet --channel 3 " + At("two.wav"), 3, {"frelisk-play: '" + At("two.wav") + "': has 2 channel(s); there is no channel 3"}},
      {"--quiet --channel 0 " + At("two.wav"), 2, {"frelisk-play: --channel 0: channels count from 1 (frelisk-play --help says how)"}},
      {"--chirp 220 30k --write " + At("aliased.wav"),
       0,
       {"frelisk-play: warning: the chirp reaches 30000 Hz, above half the rate (22050 Hz): it plays aliased"}},
      {"--chirp 220 880 --frobnicate", 2, {"frelisk-play: unknown option --frobnicate (frelisk-play --help says how)"}},
      {"--chirp 220 880 --signed", 2, {"frelisk-play: --signed is for --raw codes (frelisk-play --help says how)"}},
  };
  for (const Case &row : cases) {
    const Outcome out = RunPlay(row.arguments, "FRELISK_REALTIME=0 ");  // the same line whatever this machine grants
    EXPECT_EQ(out.status, row.status) << row.arguments << ": " << out.said;
    std::string expected;
    for (const std::string &line : row.lines) expected += line + "\n";
    EXPECT_EQ(out.said, expected) << row.arguments;
  }
}

// Signed raw samples, as most tools write them, are the codes less 32768: read and
// written so, exactly.
TEST_F(PlayProgram, SignedRawSamplesAreTheCodesLess32768) {
  const std::vector<int16_t> samples = {-32768, -1, 0, 1, 32767, 12345};
  std::ofstream(At("s16.raw"), std::ios::binary)
      .write(reinterpret_cast<const char *>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  setenv("QUORVEL_CAPTURE", At("cap.wav").c_str(), 1);
  const Outcome played = RunPlay("--quiet --raw --signed " + At("s16.raw"));
  unsetenv("QUORVEL_CAPTURE");
  EXPECT_EQ(played.status, 0) << played.said;
  std::vector<uint16_t> codes;
  for (const int16_t s : samples) codes.push_back(static_cast<uint16_t>(s + 32768));
  EXPECT_EQ(Codes(At("cap.wav")), codes);
  const Outcome back = RunPlay("--raw --signed " + At("s16.raw") + " --write " + At("again.raw"));
  EXPECT_EQ(back.status, 0) << back.said;
  std::ifstream again(At("again.raw"), std::ios::binary);
  std::vector<int16_t> read(samples.size() + 1);
  again.read(reinterpret_cast<char *>(read.data()), static_cast<std::streamsize>(read.size() * 2));
  read.resize(static_cast<std::size_t>(again.gcount() / 2));
  EXPECT_EQ(read, samples);
}

// Whether pid has its own handler for the signal yet.
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1;
  return false;
}

// Ctrl+C and SIGTERM end the program while its input stalls and while it writes a file
// without end: the input a pipe the test holds open and never writes.
TEST_F(PlayProgram, AStopEndsItWhileTheInputStallsOrAFileIsWritten) {
  struct Case { std::vector<std::string> arguments; int signal; };
  const std::vector<Case> cases = {
      {{"--raw", "-"}, SIGINT},
      {{"-"}, SIGTERM},
      {{"--raw", "/dev/zero", "--write", "/dev/null"}, SIGINT},
      {{"--chirp", "220", "880", "--loop", "100000000", "--write", At("chirps.wav")}, SIGTERM},
  };
  for (const Case &row : cases) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(input[0], STDIN_FILENO);
      close(input[1]);
      setenv("QUORVEL_MONITOR", "none", 1);
      std::vector<char *> argv{const_cast<char *>(FRELISK_PLAY), const_cast<char *>("--quiet")};
      for (const std::string &a : row.arguments) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(FRELISK_PLAY, argv.data());
      _exit(127);
    }
    close(input[0]);
    while (!Catches(pid, row.signal)) usleep(10'000);
    usleep(50'000);  // into its read or its writing
    kill(pid, row.signal);
    int status = 0;
    // A guard against a hang, not a measure of speed.
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
      if (waited == 3000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << row.arguments[0] << ": still running 30 s after the signal";
      }
      usleep(10'000);
    }
    close(input[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + row.signal) << row.arguments[0] << ": " << status;
  }
  // The file written until the stop is a true WAV: its header counts what it holds. (So
  // many loops would pass 4 GiB: the header has room for RF64's sizes.)
  const auto bytes = std::filesystem::file_size(At("chirps.wav"));
  EXPECT_GT(bytes, capture::kHeader64Bytes);
  EXPECT_EQ(Codes(At("chirps.wav")).size() * 2 + capture::kHeader64Bytes, bytes);
}

} // namespace

namespace {

// Under a file-size limit, the capture stops with its one line and the program goes on:
// the signal the kernel sends past the limit is ignored by the program, not by the test.
TEST_F(PlayProgram, AFileSizeLimitStopsTheCaptureNotTheProgram) {
  const std::string command = "ulimit -f 40; QUORVEL_MONITOR=none QUORVEL_CAPTURE=" + At("cap.wav") + " " +
                              std::string(FRELISK_PLAY) + " --quiet --chirp 880 220 --loop 4 2>&1";
  FILE *pipe = popen(("bash -c '" + command + "'").c_str(), "r");
  std::string said;
  char buffer[4096];
  while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_NE(said.find("File too large; capture is off"), std::string::npos) << said;
  EXPECT_NE(said.find("frelisk-play: 4 frames played (1.00 s), 0 underruns, 0 samples clipped"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_EQ(Codes(At("cap.wav")).size(), 11025u);  // the one whole frame that fits in 40 KiB
}

} // namespace
