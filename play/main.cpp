// frelisk-play: any waveform to the board, or to a file, from the command line.
// `frelisk-play --help` says how.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <new>
#include <stdexcept>

#include "Export.h"
#include "Generator.h"
#include "Options.h"
#include "Player.h"
#include "Synthesis.h"

namespace {

constexpr int kBoardFailed = 1, kBadCommandLine = 2, kBadInput = 3, kOutOfMemory = 4, kUnderran = 5;

// A command line that the input turns out not to allow.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
constexpr double kChirpRateHz = 44100;

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void AskToStop(int signal) { stopSignal = signal; }

void HandleSignals() {
  struct sigaction action {};
  action.sa_handler = AskToStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A file-size limit stops the board's capture with its own message instead of
  // ending the program.
  signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<play::Source> OpenInput(const play::Options &o) {
  if (o.input == play::Options::Input::kSignal) {
    const double rate = o.rateHz.value_or(kChirpRateHz);
    std::optional<int64_t> record;
    if (o.record) record = *o.record;
    play::SignalPlan plan;
    try {
      plan = play::PlanSignal(o.signal, rate, o.seconds, record, o.coherent);
    } catch (const play::InputError &error) {
      throw UsageError(error.what());  // what the board cannot play at this rate: the command line's fault
    }
    if (o.coherent)
      std::fprintf(stderr, "frelisk-play: --coherent: %.10g Hz, %lld cycles in %lld samples\n", plan.hz,
                   static_cast<long long>(plan.cycles), static_cast<long long>(plan.samples));
    return play::SignalSource(o.signal, plan, rate, o.dither, o.seed);
  }
  if (o.input == play::Options::Input::kChirp) {
    auto wave = std::make_shared<TARBWave>();
    GenerateChirp(*wave, o.startHz, o.endHz, o.rateHz.value_or(kChirpRateHz));
    if (wave->Length() == 0) throw ChirpError("a quarter second at --rate " + std::to_string(*o.rateHz) + " Hz has no samples");
    const double rate = o.rateHz.value_or(kChirpRateHz);
    if (std::max(o.startHz, o.endHz) > rate / 2)
      std::fprintf(stderr, "frelisk-play: warning: the chirp reaches %g Hz, above half the rate (%g Hz): it plays aliased\n",
                   std::max(o.startHz, o.endHz), rate / 2);
    const std::size_t count = wave->Length();
    const uint16_t *codes = wave->Data();
    return play::BufferSource(std::shared_ptr<const uint16_t[]>(std::move(wave), codes), count, o.rateHz.value_or(kChirpRateHz));
  }
  if (o.write && play::IsTheInput(o.file, *o.write))
    throw UsageError("--write " + *o.write + ": that is the input itself; give another name");
  std::unique_ptr<play::Source> source = o.raw ? play::OpenRawFile(o.file, o.rateHz.value_or(kChirpRateHz), o.rawSigned, &stopSignal)
                                               : play::OpenSoundFile(o.file, o.channel, &stopSignal);
  if (const std::string note = source->InputNote(); !note.empty()) std::fprintf(stderr, "frelisk-play: %s\n", note.c_str());
  if (o.rateHz) source->SetRateHz(*o.rateHz);
  if (o.loops != 1 && !source->Rewindable())
    throw UsageError("--loop " + std::to_string(o.loops) + ": the input is a stream, which cannot be read again");
  return source;
}

// One line, written over in place; the last one ends it.
void ShowProgress(const play::Progress &p) {
  std::fprintf(stderr, "\r%9.2f s", p.seconds);
  if (p.totalSeconds >= 0) std::fprintf(stderr, " of %.2f s", p.totalSeconds);
  std::fprintf(stderr, "   %llu frames", static_cast<unsigned long long>(p.frames));
  if (p.passes != 1) {
    std::fprintf(stderr, "   pass %lld", p.pass);
    if (p.passes > 1) std::fprintf(stderr, " of %lld", p.passes);
  }
  if (p.inputFraction >= 0 && !p.last) std::fprintf(stderr, "   input at %5.1f %%", 100 * p.inputFraction);
  std::fputs(p.last ? "\x1b[K\n" : "\x1b[K", stderr);
  std::fflush(stderr);
}

// What happened, in one line: what played, what ran dry, what was clipped, and whether
// the feeding had real-time priority.
void Summarise(const play::Played &played, const play::Source &source) {
  std::string line = std::to_string(played.frames) + (played.frames == 1 ? " frame" : " frames") + " played";
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, " (%.2f s)", played.seconds);
  line += seconds;
  std::snprintf(seconds, sizeof seconds, " (%.3f s held)", played.heldSeconds);
  line += ", " + std::to_string(played.underruns) + (played.underruns == 1 ? " underrun" : " underruns");
  if (played.underruns > 0) line += seconds;
  line += ", " + std::to_string(source.Clipped()) + " samples clipped";
  if (played.stoppedBy) line += ", stopped";
  if (!played.realTime.empty()) line += "; " + played.realTime;
  std::fprintf(stderr, "frelisk-play: %s\n", line.c_str());
}

int Run(const play::Options &o) {
  if (o.list) {
    std::fputs(play::ListBoards().c_str(), stdout);
    return 0;
  }
  const std::unique_ptr<play::Source> source = OpenInput(o);
  if (o.write) {
    const play::Form form = !o.raw ? play::Form::kWav : o.rawSigned ? play::Form::kRawSigned : play::Form::kRawCodes;
    play::Export(*source, *o.write, form, o.loops, &stopSignal);
  } else {
    play::PlayRequest request{o.board ? *o.board : play::ChooseBoard(), o.range, o.frameMs, o.loops, &stopSignal, nullptr};
    const char *clock = std::getenv("QUORVEL_CLOCK");
    request.paced = !(clock && std::string(clock) == "free");
    const bool progress = !o.quiet && isatty(STDERR_FILENO);
    if (progress) request.progress = ShowProgress;
    const play::Played played = play::Play(*source, request);
    Summarise(played, *source);
    if (played.stoppedBy) return 128 + played.stoppedBy;
    if (o.strict && played.underruns > 0) return kUnderran;
  }
  if (const std::string note = source->ConversionNote(); !note.empty()) std::fprintf(stderr, "frelisk-play: %s\n", note.c_str());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  HandleSignals();
  const play::Parsed parsed = play::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "frelisk-play: %s (frelisk-play --help says how)\n", parsed.error.c_str());
    return kBadCommandLine;
  }
  if (parsed.options.help) {
    std::fputs(play::Usage().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::printf("frelisk-play %s\n", FRELISK_VERSION);
    return 0;
  }
  try {
    return Run(parsed.options);
  } catch (const play::Interrupted &) {
    return 128 + stopSignal.load();
  } catch (const UsageError &error) {
    std::fprintf(stderr, "frelisk-play: %s\n", error.what());
    return kBadCommandLine;
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "frelisk-play: not enough memory for frames at this rate; a shorter --frame-ms needs less\n");
    return kOutOfMemory;
  } catch (const ChirpError &error) {
    std::fprintf(stderr, "frelisk-play: %s\n", error.what());
    return kBadCommandLine;
  } catch (const play::InputError &error) {
    std::fprintf(stderr, "frelisk-play: %s\n", error.what());
    return kBadInput;
  } catch (const play::BoardOutOfMemory &error) {
    std::fprintf(stderr, "frelisk-play: not enough memory: %s\n", error.what());
    return kOutOfMemory;
  } catch (const play::BoardError &error) {
    std::fprintf(stderr, "frelisk-play: the board failed: %s\n", error.what());
    return kBoardFailed;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "frelisk-play: %s\n", error.what());
    return kBoardFailed;
  }
}
