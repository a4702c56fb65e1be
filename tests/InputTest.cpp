// Capture devices recorded, without a sound server or a sound card: ALSA's file plugin
// reading a file of the test's own as though the device had recorded it, on a null device.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QMenu>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "Commands.h"
#include "Follower.h"
#include "Recorder.h"
#include "ScopeWindow.h"
#include "TempFolder.h"
#include "Trace.h"

namespace {

std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Input : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The PCMs of this test, beside ALSA's own.
    setenv("ALSA_CONFIG_PATH", (std::string(snd_config_topdir()) + "/alsa.conf:" + At("asoundrc")).c_str(), 1);
    Define("");
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    TempFolderTest::TearDown();
  }
  // The test's PCMs: "played", whose samples are the file played.raw's, and those of more.
  void Define(const std::string &more) const {
    std::ofstream(At("asoundrc")) << Played("played", "played.raw") << more;
  }
  // A PCM whose samples are those of the file name, listed among the devices.
  std::string Played(const std::string &pcm, const std::string &name) const {
    return "pcm." + pcm + " { type file slave.pcm { type null } file \"/dev/null\" infile \"" + At(name) +
           "\" format raw hint { show on description \"Played from " + name + "\" } }\n";
  }

  // Polls until the recording ends; false if it never did.
  static scope::InputStatus Finish(scope::Recorder &recorder) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // not a timing: a hang ends the test
    scope::InputStatus status = recorder.Poll();
    while ((status.phase == scope::InputStatus::kOpening || status.phase == scope::InputStatus::kRecording) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = recorder.Poll();
    }
    return status;
  }
};

struct FormatCase {
  scope::InputFormat format;
  int bytes;    // of a sample in the file played
  int subtype;  // libsndfile's name for what the WAV holds
};

// Each channel's sine, of its own frequency and level, as ALSA holds the format's samples.
std::string Samples(const FormatCase &kind, int channels, int frames) {
  std::string bytes;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const double x = (0.9 - 0.3 * c) * std::sin(2 * M_PI * (1000.0 + 500 * c) * i / 48000);
      unsigned char sample[4];
      if (kind.format == scope::InputFormat::kFloat) {
        const auto f = static_cast<float>(x);
        std::memcpy(sample, &f, 4);
      } else {
        const auto v = static_cast<int32_t>(std::lround(x * std::ldexp(1.0, 8 * kind.bytes - 1)));
        for (int b = 0; b < kind.bytes; ++b) sample[b] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * b));
      }
      bytes.append(reinterpret_cast<const char *>(sample), kind.bytes);
    }
  return bytes;
}

TEST_F(Input, TheFileHoldsTheDevicesFramesInEachFormat) {
  const FormatCase kinds[] = {{scope::InputFormat::kS16, 2, SF_FORMAT_PCM_16},
                              {scope::InputFormat::kS24, 3, SF_FORMAT_PCM_24},
                              {scope::InputFormat::kS32, 4, SF_FORMAT_PCM_32},
                              {scope::InputFormat::kFloat, 4, SF_FORMAT_FLOAT}};
  constexpr int kFrames = 4801;  // an odd count: no padding after 24-bit mono
  for (const FormatCase &kind : kinds)
    for (const int channels : {1, 2}) {
      const std::string what = scope::NameOf(kind.format) + ", " + std::to_string(channels) + " channels";
      const std::string played = Samples(kind, channels, kFrames);
      std::ofstream(At("played.raw"), std::ios::binary) << played;
      scope::InputRequest request{"played", At("recorded.wav"), 48000, static_cast<unsigned>(channels), kind.format, kFrames / 48000.0};
      scope::InputStatus status;
      {
        scope::Recorder recorder(request);
        status = Finish(recorder);
      }
      ASSERT_EQ(status.phase, scope::InputStatus::kFinished) << what << ": " << status.failure;
      EXPECT_EQ(status.frames, kFrames) << what;
      EXPECT_EQ(status.overruns, 0) << what;
      EXPECT_EQ(scope::GrantedLine(request, status), "'played' records 48000 Hz, " + std::to_string(channels) +
                                                         (channels == 1 ? " channel, " : " channels, ") + scope::NameOf(kind.format));
      // An independent reader sees the format, and the data chunk ends the file with
      // the very bytes the device gave.
      SF_INFO info{};
      SNDFILE *file = sf_open(At("recorded.wav").c_str(), SFM_READ, &info);
      ASSERT_NE(file, nullptr) << what << ": " << sf_strerror(nullptr);
      EXPECT_EQ(info.samplerate, 48000) << what;
      EXPECT_EQ(info.channels, channels) << what;
      EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, kind.subtype) << what;
      EXPECT_EQ(info.frames, kFrames) << what;
      const char *comment = sf_get_string(file, SF_STR_COMMENT);
      EXPECT_STREQ(comment, "frelisk input 'played'; no samples lost") << what;
      sf_close(file);
      const std::string recorded = Bytes(At("recorded.wav"));
      ASSERT_GE(recorded.size(), played.size()) << what;
      EXPECT_TRUE(recorded.compare(recorded.size() - played.size(), played.size(), played) == 0) << what;
      // The scope reads each channel from it.
      for (int c = 0; c < channels; ++c) {
        scope::Trace trace;
        ASSERT_TRUE(trace.Open(At("recorded.wav"), c)) << trace.Error();
        trace.Refresh();
        EXPECT_EQ(trace.Samples(), kFrames) << what;
      }
    }
}

TEST_F(Input, AGrowingRecordingIsFollowedAndIsWholeOnceStopped) {
  // The device delivers what the test writes into a FIFO, when it writes it. The plugin
  // takes what one read of the FIFO gives for all it was asked, and the recorder asks a
  // tenth of a second at a time: so it is written a tenth at a time, in one write.
  ASSERT_EQ(mkfifo(At("played.raw").c_str(), 0600), 0);
  const int writer = ::open(At("played.raw").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const std::string played = Samples({scope::InputFormat::kS16, 2}, 1, 1600);
  scope::Recorder recorder({"played", {}, 8000, 1, scope::InputFormat::kS16});
  scope::Follower follower;
  int64_t shown = 0;
  for (std::size_t half = 0; half < 2; ++half) {
    ASSERT_EQ(::write(writer, played.data() + half * 1600, 1600), 1600);
    // Until the recorder has it: a hang ends the test, and is not a timing.
    scope::InputStatus status = recorder.Poll();
    for (int i = 0; i < 30000 && status.frames < 800 * int64_t(half + 1) && status.phase != scope::InputStatus::kFailed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      status = recorder.Poll();
    }
    ASSERT_EQ(status.phase, scope::InputStatus::kRecording) << status.failure;
    ASSERT_EQ(status.frames, 800 * int64_t(half + 1));
    // In a temporary folder of its own, followed as it grows.
    if (half == 0) follower.Open({recorder.Path(), 1});
    const scope::Follower::Outcome got = follower.Poll(true, int64_t{1} << 30);
    EXPECT_EQ(got.kind, scope::Follower::Outcome::kRead) << got.why;
    shown += got.grew;
    EXPECT_EQ(follower.Shown().Samples(), 800 * int64_t(half + 1));
  }
  EXPECT_EQ(shown, 1600);
  recorder.AskToStop();
  ::close(writer);  // lets the thread go, which keeps none of what the plugin then gives
  recorder.Stop();
  EXPECT_EQ(recorder.Poll().phase, scope::InputStatus::kFinished);
  // Stopped, its header says what it holds: the device's frames and no more.
  SF_INFO info{};
  SNDFILE *file = sf_open(recorder.Path().c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 1600);
  sf_close(file);
  const std::string recorded = Bytes(recorder.Path());
  EXPECT_TRUE(recorded.compare(recorded.size() - played.size(), played.size(), played) == 0);
  const std::string folder = std::filesystem::path(recorder.Path()).parent_path();
  EXPECT_TRUE(std::filesystem::exists(folder));
}

TEST_F(Input, ADeviceThatIsNotThereOrRefusesIsOneLine) {
  Define("pcm.integers { type linear slave { pcm { type null } format S16_LE } }\n");
  std::ofstream(At("played.raw"), std::ios::binary) << std::string(4800, '\0');
  struct Case {
    scope::InputRequest request;
    const char *said;
  } cases[] = {
      {{"nosuch"}, "'nosuch': no capture device found by that name (ALSA: "},
      {{"hw:99"}, "'hw:99': no capture device found by that name (ALSA: "},
      {{"integers", {}, 0, 0, scope::InputFormat::kFloat}, "'integers' does not record 32-bit float samples (it records 32-bit, 24-bit, 16-bit)"},
      {{"played", At("no/such/folder/x.wav")}, "cannot create '"},
  };
  for (const Case &row : cases) {
    scope::Recorder recorder(row.request);
    const scope::InputStatus status = Finish(recorder);
    EXPECT_EQ(status.phase, scope::InputStatus::kFailed) << row.request.pcm;
    EXPECT_EQ(status.failure.substr(0, std::strlen(row.said)), row.said);
    EXPECT_EQ(status.failure.find('\n'), std::string::npos) << status.failure;
  }
}

TEST_F(Input, ADeviceThatNeverDeliversIsGivenUpOn) {
  // The file played is a FIFO that is never written: every read waits in the plugin.
  ASSERT_EQ(mkfifo(At("played.raw").c_str(), 0600), 0);
  const int writer = ::open(At("played.raw").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  scope::InputStatus status;
  {
    scope::Recorder recorder({"played", {}, 48000, 1, scope::InputFormat::kS16});
    status = Finish(recorder);
    ::close(writer);  // lets the thread go
  }
  EXPECT_EQ(status.phase, scope::InputStatus::kFailed);
  EXPECT_EQ(status.failure, "'played' delivered nothing for 2 s (a sound server stalled or gone?)");
}

// ALSA's null PCM delivers as fast as it is read. It is read at its rate: left recording,
// the file holds no more than the clock allows (half a second ahead of it, and 1 % over
// the rate), and asked for a length, exactly that.
TEST_F(Input, ADeviceFasterThanRealTimeIsReadAtItsRate) {
  constexpr unsigned kRate = 48000;
  constexpr double kFrameBytes = 2 * 4, kHeaderMost = 4096;  // stereo 32-bit; a WAV's header with its note's room
  for (const double seconds : {0.0, 0.75}) {
    const auto began = std::chrono::steady_clock::now();
    const scope::InputRequest request{"null", At("null.wav"), kRate, 2, scope::InputFormat::kS32, seconds};
    scope::InputStatus status;
    {
      scope::Recorder recorder(request);
      if (seconds == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // left recording: the bound below is taken from the clock
        recorder.Stop();
      }
      status = Finish(recorder);
    }
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string what = "asked for " + std::to_string(seconds) + " s, ran " + std::to_string(ran) + " s";
    ASSERT_EQ(status.phase, scope::InputStatus::kFinished) << what << ": " << status.failure;
    EXPECT_EQ(scope::PacedLine(request, status), "'null' delivers faster than real time (a device with no clock of its own?): it is read at its 48000 Hz")
        << what;
    EXPECT_EQ(status.overruns, 0) << what;
    const auto bytes = static_cast<double>(std::filesystem::file_size(At("null.wav")));
    EXPECT_LE(bytes, kHeaderMost + (ran * 1.01 + 0.5) * kRate * kFrameBytes) << what;
    EXPECT_GE(bytes, static_cast<double>(status.frames) * kFrameBytes) << what;
    if (seconds > 0) {
      EXPECT_EQ(status.frames, std::llround(seconds * kRate)) << what;
    }
    SF_INFO info{};
    SNDFILE *file = sf_open(At("null.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << what << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, status.frames) << what;
    sf_close(file);
  }
}

// A recording that would leave its disk without room is one line, before any of it is
// written when its length is known; the bench's digitiser shows one stopped on the way.
TEST_F(Input, ARecordingOfNoRoomIsOneLine) {
  const std::string disk = At("disk");
  const auto [status, said] = RunOnASmallDisk(disk, 256, std::string(FRELISK_SCOPE) + " --input null --input-format S16 --input-channels 2 " +
                                                         "--duration 10 --measure --save '" + disk + "/kept.wav'; s=$?; ls -A '" + disk + "'; exit $s");
  if (status == 77) {
    GTEST_SKIP() << "no disk of the test's own can be mounted here (unshare -rm, mount -t tmpfs): " << said;
  }
  EXPECT_EQ(status, 1) << said;
  // 10 s of 48 kHz 16-bit stereo: 1.92 MB, on a disk of 256 KiB.
  EXPECT_EQ(said.rfind("frelisk-scope: no room on the disk of '" + disk + "' for the 10 s asked (1.9 MB): 0.3 MB free", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;  // and no file: ls lists nothing
}

TEST_F(Input, ASoundServerThatNeverAnswersIsGivenUpOn) {
  // A server that takes connections and never says a word.
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", At("server").c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 8), 0);
  setenv("PULSE_SERVER", ("unix:" + At("server")).c_str(), 1);
  scope::InputStatus status;
  {
    scope::Recorder recorder({"pulse"});
    status = Finish(recorder);
    close(server);  // lets the thread go
  }
  unsetenv("PULSE_SERVER");
  EXPECT_EQ(status.phase, scope::InputStatus::kFailed);
  EXPECT_EQ(status.failure, "'pulse': no answer within 2 s");
}

// The program, headless: the tone recorded is measured, on the channel asked for.
TEST_F(Input, TheScopeMeasuresWhatTheDeviceRecorded) {
  std::ofstream(At("played.raw"), std::ios::binary) << Samples({scope::InputFormat::kS24, 3}, 2, 48000);
  const std::string input = "ALSA_CONFIG_PATH='" + std::string(getenv("ALSA_CONFIG_PATH")) + "' " + FRELISK_SCOPE + " --input played --input-format S24 ";
  auto [status, said] = RunCommand(input + "--duration 1 --channel 2 --measure --save " + At("kept.wav"));
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("frelisk-scope: 'played' records 48000 Hz, 2 channels, 24-bit\n"), std::string::npos) << said;
  EXPECT_NEAR(Figure(said, "fundamental_frequency"), 1500, 0.01) << said;
  EXPECT_NEAR(Figure(said, "fundamental_level"), 20 * std::log10(0.6), 0.01) << said;  // a full-scale sine is 0 dBFS
  EXPECT_TRUE(std::filesystem::exists(At("kept.wav")));
  std::tie(status, said) = RunCommand(input + "--duration 0.5 --png " + At("view.png"));
  EXPECT_EQ(status, 0) << said;
  EXPECT_TRUE(std::filesystem::exists(At("view.png")));
  std::tie(status, said) = RunCommand(input + "--duration 0.5 --channel 3 --measure");
  EXPECT_EQ(status, 1) << said;
  std::tie(status, said) = RunCommand(std::string(FRELISK_SCOPE) + " --input nosuch --duration 1 --measure");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said.rfind("frelisk-scope: 'nosuch': no capture device found by that name (ALSA: ", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(Input, TheInputsArgumentsAreReadStrictly) {
  std::ofstream(At("played.raw"), std::ios::binary) << Samples({scope::InputFormat::kS16, 2}, 1, 4800);
  const struct {
    std::string arguments;
    int status;
    const char *said;
  } cases[] = {
      {"--input played --measure", 2, "--input with --png, --measure or --spectrum-csv needs --duration"},
      {"--save x.wav --rate 48000", 2, "--save x.wav: goes with --input"},
      {At("played.raw") + " --input played", 2, "give FILE or --input, not both"},
      {"--input played --duration 0 --measure", 2, "--duration 0: not a number of seconds above 0 and below 10000000"},
      {"--input played --duration 6e13 --measure", 2, "--duration 6e13: not a number of seconds above 0 and below 10000000"},
      {"--input played --duration 1 --rate 0 --measure", 2, "--rate 0: not a whole number of Hz from 1"},
      {"--input played --duration 1 --input-channels 0 --measure", 2, "--input-channels 0: not a whole number from 1"},
      {"--input played --duration 1 --input-format S8 --measure", 2, "--input-format S8: not S16, S24, S32 or FLOAT"},
      {"--input played --duration 0.0005k --rate 8k --input-channels 1 --input-format s16 --measure", 0, "'played' records 8000 Hz, 1 channel, 16-bit"},
      {"--input played --duration 0.1 --input-channels 1 --input-format S16 --save " + At("no/x.wav") + " --measure", 1, "cannot create '"},
  };
  for (const auto &row : cases) {
    const auto [status, said] = RunCommand("ALSA_CONFIG_PATH='" + std::string(getenv("ALSA_CONFIG_PATH")) + "' " + FRELISK_SCOPE + " " + row.arguments);
    EXPECT_EQ(status, row.status) << row.arguments << ": " << said;
    EXPECT_NE(said.find(row.said), std::string::npos) << row.arguments << ": " << said;
  }
}

// The window: File > Open Input lists the devices and opens one; what the device grants,
// what it recorded and why it failed are said.
TEST_F(Input, TheWindowRecordsADeviceChosenFromTheMenu) {
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(At("settings")));
  Define(Played("paced", "paced.raw"));
  // Devices that deliver what the test writes into a FIFO, when it writes it (see above).
  int writers[2];
  for (int i = 0; i < 2; ++i) {
    const std::string fifo = At(i == 0 ? "played.raw" : "paced.raw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writers[i] = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writers[i], 0);
  }
  ScopeWindow window{QString()};
  window.show();
  QMenu *inputs = nullptr;
  for (QMenu *menu : window.findChildren<QMenu *>())
    if (menu->title() == "Open &Input") inputs = menu;
  ASSERT_NE(inputs, nullptr);
  QMetaObject::invokeMethod(inputs, "aboutToShow");
  QAction *played = nullptr, *stop = nullptr;
  for (QAction *action : inputs->actions()) {
    if (action->text() == "played   Played from played.raw") played = action;
    if (action->text() == "&Stop Recording") stop = action;
  }
  ASSERT_NE(played, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->isEnabled());
  played->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.Message().contains("'played' records 48000 Hz, 2 channels, 32-bit"); }, 30000))
      << window.Message().toStdString();
  EXPECT_EQ(window.windowTitle(), "played - Frelisk scope");
  QMetaObject::invokeMethod(inputs, "aboutToShow");
  for (QAction *action : inputs->actions())
    if (action->text() == "&Stop Recording") action->trigger();
  ::close(writers[0]);  // lets the thread go, which keeps none of what the plugin then gives

  // Recorded as asked, and shown as it grows.
  window.OpenInput({"paced", {}, 8000, 1, scope::InputFormat::kS16});
  const std::string samples = Samples({scope::InputFormat::kS16, 2}, 1, 800);
  ASSERT_EQ(::write(writers[1], samples.data(), samples.size()), static_cast<ssize_t>(samples.size()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.File().Samples() == 800; }, 30000)) << window.Message().toStdString();
  EXPECT_TRUE(window.Message().contains("'paced' records 8000 Hz, 1 channel, 16-bit")) << window.Message().toStdString();
  EXPECT_EQ(window.File().Path(), window.Input()->Path());

  // A device that is not there: one line.
  ::close(writers[1]);
  window.OpenInput({"nosuch"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.Message().contains("'nosuch': no capture device found by that name"); }, 30000))
      << window.Message().toStdString();
}

} // namespace
