// frelisk-bench: a datasheet's figures measured on the board, against limits, into a
// report. `frelisk-bench --help` says how.
#include <unistd.h>

#include <QtGui/QGuiApplication>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <quorvel/Quorvel.h>

#include "Digitiser.h"
#include "Options.h"
#include "Player.h"
#include "Reference.h"
#include "Report.h"
#include "Results.h"
#include "Source.h"
#include "Steps.h"

namespace {

// As frelisk-play's where they mean the same; a failed limit is the bench's own.
constexpr int kBoardFailed = 1, kBadCommandLine = 2, kBadInput = 3, kOutOfMemory = 4, kLimitFailed = 6;
constexpr const char *kCaptureName = ".analog-capture.wav";  // the board's analog capture, while the bench runs

// Zero until SIGINT or SIGTERM arrives, then that signal's number. The steps and the calibration
// poll it through a pointer, and Run turns it into the exit status. The handler does nothing but
// this store.
std::atomic<int> stopSignal{0};

void AskToStop(int signal) { stopSignal = signal; }

// The flags stay zero, so without SA_RESTART a signal also breaks off a blocking read, such as the
// wait for Enter in Calibrate. An exec puts caught signals back to their defaults, so the
// restarted program has to come through here again.
void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Something wrong with what the user asked for, found only after the options were parsed. main
// gives it the same exit status as a parse error, so it needs a type apart from the other runtime
// errors.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The folder made if missing, and shown to take files: else a UsageError.
void CheckOut(const std::string &dir) {
  // A folder that already exists is no error here. The code is kept until after the probe, so that
  // the message can add the system's reason when making the folder was what failed.
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::string probe = dir + "/.frelisk-bench-probe";
  std::ofstream file(probe);
  if (error || !file) throw UsageError("--out " + dir + ": cannot be written" + (error ? " (" + error.message() + ")" : ""));
  file.close();
  std::filesystem::remove(probe, error);
}

// An unset variable matches no value, not even an empty one.
bool Is(const char *variable, const std::string &value) {
  const char *set = std::getenv(variable);
  return set && value == set;
}

// The simulated board reads its settings when the program loads it: the bench starts
// itself again with the machine-speed clock and its own analog capture, once; or, for a
// digitiser, with the wall clock.
void ArrangeTheBoard(const std::string &capture, bool live, char **argv) {
  if (live) {
    // Only a clock set to "free" needs undoing; unset or anything else is left as it is. After the
    // restart the variable reads "real", so this returns and the program cannot loop.
    if (!Is("QUORVEL_CLOCK", "free")) return;
    setenv("QUORVEL_CLOCK", "real", 1);
    execv("/proc/self/exe", argv);
    throw std::runtime_error(std::string("cannot start again with the board's settings: ") + std::strerror(errno));
  }
  // Both settings in place means this is the restarted process, or one started that way. The path
  // is compared as text, so it must come out the same on both passes.
  if (Is("QUORVEL_CLOCK", "free") && Is("QUORVEL_ANALOG_CAPTURE", capture)) return;
  std::error_code error;
  // A capture left from an earlier run goes before the restart, so that it cannot be taken for
  // this run's.
  std::filesystem::remove(capture, error);
  setenv("QUORVEL_CLOCK", "free", 1);
  setenv("QUORVEL_ANALOG_CAPTURE", capture.c_str(), 1);
  // On success execv does not return and runs no destructors, which is why Run calls this before
  // it creates anything that needs cleaning up. Reaching the next line means that it failed.
  execv("/proc/self/exe", argv);
  throw std::runtime_error(std::string("cannot start again with the board's settings: ") + std::strerror(errno));
}

std::string BoardName(int32_t board) {
  char name[256] = {};
  int32_t length = sizeof name;
  uint32_t product = 0;
  // The length goes in as the buffer's size and is read back as the name's. It is clamped to 0 to
  // 256 below, so the string stays within the buffer. A failed query falls back to the bare
  // number.
  if (QueryDeviceInfo(board, &product, &length, name, nullptr, nullptr) != QUORVEL_OK) return std::to_string(board);
  return std::to_string(board) + " (" + std::string(name, static_cast<std::size_t>(std::clamp<int32_t>(length, 0, sizeof name))) + ")";
}

std::string Hz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", hz);
  return text;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  return text;
}

void Write(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Closed before the test, so that an error which shows only when the buffer is flushed, such as
  // a full disk, is caught along with a failed open.
  file.close();
  if (!file) throw play::InputError(path + ": cannot be written");
}

// The progress line: written over in place on a terminal; the step's end on a line of its own.
class Progress {
public:
  Progress(bool shown, std::size_t steps) : shown_(shown), tty_(isatty(STDERR_FILENO)), steps_(steps) {}
  // Comes before the step's Point and Done calls, which take their name and starting time from
  // here. k counts from 0 and is printed from 1.
  void Step(std::size_t k, const std::string &name) {
    k_ = k;
    name_ = name;
    start_ = std::chrono::steady_clock::now();
  }
  void Point(int j, int m) {
    if (!shown_ || !tty_) return;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The mean time of the j points done, times those left: 12 s for 3 points of 12 gives 12 / 3 *
    // 9 = 36 s. Before the first point there is no mean, and 0 avoids the division.
    const double left = j > 0 ? spent / j * (m - j) : 0;
    std::fprintf(stderr, "\rfrelisk-bench: step %zu of %zu %s: point %d of %d, %.0f s left\x1b[K", k_ + 1, steps_, name_.c_str(), j + 1, m, left);
    std::fflush(stderr);
  }
  // A reason for skipping outranks the complete flag, so a step that was both skipped and
  // incomplete reads "not measured".
  void Done(const bench::StepResult &r) {
    if (!shown_) return;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "%sfrelisk-bench: step %zu of %zu %s: %s in %.1f s\n", tty_ ? "\r\x1b[K" : "", k_ + 1, steps_, name_.c_str(),
                 !r.skipped.empty() ? "not measured" : r.complete ? "done" : "stopped", spent);
  }

private:
  bool shown_, tty_;
  std::size_t steps_, k_ = 0;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
};

// The digitiser's full scale from a reference sine at its input, asked for on a terminal.
void Calibrate(double rms, const bench::Options &o, bench::LiveSettings &settings) {
  // Quiet does not silence this when the program is about to wait for Enter, or it would seem to
  // hang without a word.
  if (!o.quiet || (!o.noPrompt && isatty(STDIN_FILENO)))
    std::fprintf(stderr, "frelisk-bench: calibration: connect a sine of %.6g V rms (any frequency the digitiser records well) to channel %d of '%s'%s\n",
                 rms, settings.channel, settings.pcm.c_str(), !o.noPrompt && isatty(STDIN_FILENO) ? ", then press Enter" : "");
  if (!o.noPrompt && isatty(STDIN_FILENO))
    for (int c = 0; stopSignal == 0 && (c = std::getchar()) != '\n' && c != EOF;) {
    }
  if (stopSignal != 0) return;
  const bench::Calibration c = bench::Calibrate(settings, o.rateHz, rms, &stopSignal);
  // A stop leaves the settings as they were, so a broken-off measurement never becomes the scale.
  // Otherwise the measured full scale replaces any range given on the command line.
  if (stopSignal != 0) return;
  settings.rangeVolts = c.fullScaleVolts;
  settings.calibration = c.Words(rms);
  if (!o.quiet)
    std::fprintf(stderr, "frelisk-bench: calibration: the tone at %.6g Hz reads %.3f dBFS: full scale +-%.6g V\n", c.hz, c.dbfs, c.fullScaleVolts);
}

// How the report's levels are referred to volts, or that they are not.
std::string LevelWords(const bench::Run &run, const bench::LiveSettings &settings, bool live) {
  char scale[64] = "";
  if (run.fullScale) std::snprintf(scale, sizeof scale, "full scale +-%.6g V", *run.fullScale);
  if (!run.fullScale) return "relative: dBFS of the digitiser, not calibrated (--digitizer-range or --calibrate gives volts)";
  // Anything not live, a recorded response included, has its scale from the capture. For a live
  // digitiser a calibration is named ahead of the range option, since it overwrote that range.
  if (!live) return std::string("in volts: ") + scale + ", as the capture says";
  if (!settings.calibration.empty()) return "in volts: " + settings.calibration + ", " + scale;
  return std::string("in volts: ") + scale + " (--digitizer-range)";
}

int Run(const bench::Options &o, char **argv) {
  // Answered before the output folder is touched or a board looked for, so listing the steps
  // leaves nothing behind.
  if (o.list) {
    for (const std::string &name : bench::StepNames()) std::printf("%-20s %s\n", name.c_str(), bench::StepSummary(name).c_str());
    return 0;
  }
  CheckOut(o.out);
  const bool offline = !o.response.empty(), live = !o.digitizer.empty();
  const std::string capture = std::filesystem::absolute(o.out + "/" + kCaptureName).string();
  if (!offline) ArrangeTheBoard(capture, live, argv);
  // The capture is the bench's own: gone when it ends, however it ends, unless it is kept.
  struct Removed {
    // Refers to capture, which is declared earlier and so outlives it. The digitisers are created
    // later and so destroyed first, before the file is renamed or removed. The flag named offline
    // is also set for a live digitiser, since neither case makes a capture of the bench's own.
    const std::string &path;
    bool offline, keep;
    ~Removed() {
      std::error_code ignored;
      if (offline) return;
      if (keep) std::filesystem::rename(path, std::filesystem::path(path).parent_path() / "response.wav", ignored);
      else std::filesystem::remove(path, ignored);
    }
  } removed{capture, offline || live, o.keepResponse};
  // Read once the program runs as it stays: a limits file may be a pipe.
  std::string error;
  const std::vector<bench::Limit> limits = o.limits.empty() ? std::vector<bench::Limit>{} : bench::ReadLimits(o.limits, error);
  if (!error.empty()) throw UsageError(error);
  const std::optional<bench::Reference> reference = o.reference.empty() ? std::nullopt : bench::ReadReference(o.reference, error);
  if (!error.empty()) throw UsageError(error);

  int32_t board = 0;
  try {
    // A board named in the options is used as it is; the search runs only without one. Offline the
    // number stays 0 and is not used.
    if (!offline) board = o.board ? *o.board : play::ChooseBoard();
  } catch (const play::BoardError &) {  // its advice is frelisk-play's option, not the bench's
    throw play::BoardError("no compatible board (product ID 0x8068) answers; frelisk-play --list shows the boards there are");
  }
  bench::Conditions conditions{o.rateHz, o.levelDbfs, o.dither, 0, 0, o.levels, o.perOctave};
  std::tie(conditions.bandLow, conditions.bandHigh) = bench::DefaultBand(o.rateHz);
  // The low end stands for both: the options must carry the two ends together, as the high one is
  // read without a test. At a rate of 48000 a high end of 24000 is accepted and anything above it
  // refused.
  if (o.bandLow) {
    if (*o.bandHigh > o.rateHz / 2) throw UsageError("--band: " + Hz(*o.bandHigh) + " Hz is above half the rate");
    conditions.bandLow = *o.bandLow;
    conditions.bandHigh = *o.bandHigh;
  }
  bench::LiveSettings settings{o.digitizer, o.digitizerChannel, o.digitizerRange, "", o.digitizerDc, false};
  if (o.calibrate) Calibrate(*o.calibrate, o, settings);
  // The shell's convention for a program ended by a signal: SIGINT, 2, gives 130.
  if (stopSignal != 0) return 128 + stopSignal.load();  // while it waited for Enter: nothing measured
  // Settings are captured by reference, so a calibration made before the call takes effect. The
  // alone flag goes into a copy, so the floor's recording does not change the settings for the
  // main one.
  const auto makeDigitiser = [&](bool alone) -> std::unique_ptr<bench::Digitiser> {
    try {
      if (offline) return bench::RecordedResponse(o.response, o.rateHz);
      if (live) {
        bench::LiveSettings s = settings;
        s.alone = alone;
        return bench::LiveCapture(board, o.rateHz, s);
      }
      return bench::SimulatedCapture(board, o.rateHz, capture);
    } catch (const bench::RateRefused &refused) {
      throw UsageError("--rate " + Hz(o.rateHz) + ": the board refuses it (" + refused.what() + ")");
    }
  };

  const std::vector<std::string> &asked = o.only.empty() ? bench::StepNames() : o.only;
  bench::Run run{offline ? "none: " + o.response + ", measured offline" : BoardName(board), o.rateHz, Today(), FRELISK_VERSION,
                 !offline && !live && std::getenv("QUORVEL_ANALOG") ? std::getenv("QUORVEL_ANALOG") : "", true, asked};
  std::vector<bench::StepResult> results;
  std::string lost;  // why the digitiser could go on no longer
  // The digitiser's own floor first, on its own recording, while the board plays nothing.
  if (o.digitizerFloor) {
    Progress alone(!o.quiet, 1);
    alone.Step(0, "digitizer_floor");
    try {
      // Destroyed at the end of this block, before the main digitiser is made, so the two never
      // exist at once.
      const std::unique_ptr<bench::Digitiser> floor = makeDigitiser(true);
      bench::StepContext context{*floor, conditions, &stopSignal, [](int, int) {}};
      bench::StepResult r = bench::RunStep("idle_noise", context);
      r.name = "digitizer_floor";
      r.what = "The digitiser's own floor, nothing played";
      alone.Done(r);
      run.complete = run.complete && r.complete;
      results.push_back(std::move(r));
    } catch (const bench::ResponseError &e) {
      // With lost set, no further digitiser is opened and the loop below runs no step, but the
      // report is still written.
      lost = e.what();
    }
  }
  // Null only when the floor's recording failed; the loop's test of lost then keeps it from being
  // dereferenced.
  const std::unique_ptr<bench::Digitiser> digitiser = lost.empty() ? makeDigitiser(false) : nullptr;
  Progress progress(!o.quiet, asked.size());
  for (std::size_t k = 0; k < asked.size() && stopSignal == 0 && lost.empty(); ++k) {
    progress.Step(k, asked[k]);
    bench::StepContext context{*digitiser, conditions, &stopSignal, [&](int j, int m) { progress.Point(j, m); }};
    bench::StepResult r;
    try {
      r = bench::RunStep(asked[k], context);
      if (!context.lost.empty()) {  // part way through a sweep: its points so far are kept
        lost = context.lost;
        r.complete = false;
        r.conditions.push_back({"incomplete", "the sweep ended here: " + lost});
      }
    } catch (const play::InputError &cannot) {  // what this rate cannot play
      // Not a failure of the run: the step is listed with its reason and the next one goes ahead.
      r.name = asked[k];
      r.skipped = cannot.what();
    } catch (const bench::ResponseError &e) {  // a digitiser that stopped part way: what was measured is kept
      // Only a live digitiser's failure still leads to a report. For a recording or the simulated
      // board it goes up to main, and no report is written.
      if (!live) throw;
      lost = e.what();
      r.name = asked[k];
      r.skipped = lost;
      r.complete = false;
    }
    if (r.name.empty()) r.name = asked[k];
    progress.Done(r);
    run.complete = run.complete && r.complete;
    results.push_back(std::move(r));
  }
  // A signal that lands after the last step leaves the run complete. With 10 steps and the floor,
  // 11 results are due: stopping after 4 steps leaves 5, so the run is incomplete even if each of
  // those finished.
  if ((stopSignal != 0 || !lost.empty()) && results.size() < asked.size() + (o.digitizerFloor ? 1 : 0)) run.complete = false;
  if (digitiser) {
    run.digitiser = digitiser->Describe();
    run.timing = bench::TimingOf(digitiser->Alignments(), 0);
    if (live && !o.quiet)
      std::fprintf(stderr, "frelisk-bench: digitiser: %s%s\n", run.digitiser.c_str(), run.timing ? ("; " + bench::TimingWords(*run.timing)).c_str() : "");
    // Half the span between the two ends: from -2 V to 2 V gives a full scale of +-2 V.
    if (const auto volts = digitiser->Volts()) run.fullScale = ((*volts)[1] - (*volts)[0]) / 2;
  }
  run.levels = LevelWords(run, settings, live);
  if (reference) {
    run.reference = reference->who + " (" + reference->path + ")";
    for (const bench::StepResult &r : results)
      if (!reference->Step(r.name))
        std::fprintf(stderr, "frelisk-bench: --reference %s has no step %s: it is drawn without one\n", o.reference.c_str(), r.name.c_str());
  }

  const std::vector<bench::Checked> checked = bench::Check(limits, results);
  Write(o.out + "/results.json", bench::Json(run, results, checked));
  for (const bench::StepResult &r : results)
    if (!r.table.empty() || !r.pointKeys.empty()) Write(o.out + "/" + r.name + ".csv", r.table.empty() ? bench::Csv(r) : r.table);
  // Set before the application object exists, because Qt picks its platform there. Offscreen needs
  // no display, and a choice already in the environment is respected.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own notes (a missing runtime folder, fonts) are not the bench's to say.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "frelisk-bench: %s\n", qPrintable(message));
  });
  // Qt sees only the program's name, not the bench's options. It keeps a reference to this count,
  // so the variable must outlive gui.
  int qtArgc = 1;
  QGuiApplication gui(qtArgc, argv);
  if (!bench::WriteReport(o.out, run, results, checked, reference ? &*reference : nullptr, error)) throw play::InputError(error);

  std::fprintf(stderr, "frelisk-bench: %s: report.pdf, results.json%s\n", o.out.c_str(),
               run.complete ? "" : lost.empty() ? " (incomplete: stopped)" : " (incomplete: the digitiser failed)");
  // The files are written by now, whatever the outcome. A signal decides the exit status first,
  // then a failed digitiser, then the limits, so failed limits are printed only for a run that had
  // neither.
  if (stopSignal != 0) return 128 + stopSignal.load();
  if (!lost.empty()) {
    std::fprintf(stderr, "frelisk-bench: %s\n", lost.c_str());
    return kBadInput;
  }
  bool failed = false;
  for (const bench::Checked &c : checked)
    if (!c.pass) {
      char value[32];
      std::snprintf(value, sizeof value, "%.10g", c.limit.value);
      std::fprintf(stderr, "frelisk-bench: limit failed: %s.%s %s %s: %s\n", c.limit.step.c_str(), c.limit.key.c_str(), c.limit.atMost ? "<=" : ">=",
                   value, c.why.c_str());
      failed = true;
    }
  return failed ? kLimitFailed : 0;
}

} // namespace

int main(int argc, char **argv) {
  HandleSignals();
  const bench::Parsed parsed = bench::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "frelisk-bench: %s (frelisk-bench --help says how)\n", parsed.error.c_str());
    return kBadCommandLine;
  }
  if (parsed.options.help) {
    std::fputs(bench::kUsage, stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::printf("frelisk-bench %s\n", FRELISK_VERSION);
    return 0;
  }
  // The specific handlers must precede std::exception, which would otherwise take a UsageError and
  // return the board's status. Catching here also unwinds Run, so its capture is dealt with on
  // errors too.
  try {
    return Run(parsed.options, argv);
  } catch (const UsageError &e) {
    std::fprintf(stderr, "frelisk-bench: %s\n", e.what());
    return kBadCommandLine;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "frelisk-bench: not enough memory\n");
    return kOutOfMemory;
  } catch (const bench::ResponseError &e) {
    std::fprintf(stderr, "frelisk-bench: %s\n", e.what());
    return kBadInput;
  } catch (const play::InputError &e) {
    std::fprintf(stderr, "frelisk-bench: %s\n", e.what());
    return kBadInput;
  } catch (const play::BoardError &e) {
    std::fprintf(stderr, "frelisk-bench: the board failed: %s\n", e.what());
    return kBoardFailed;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "frelisk-bench: %s\n", e.what());
    return kBoardFailed;
  }
}
