// The steps of the default sequence, "datasheet", in its order: each plays its stimuli
// through the digitiser and takes every figure from the spectrum engine.
#ifndef CHARACTERISE_STEPS_H
#define CHARACTERISE_STEPS_H

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Digitiser.h"
#include "Result.h"

namespace bench {

// The steps, in the sequence's order, and what each measures.
const std::vector<std::string> &StepNames();
bool IsStep(const std::string &name);
std::string StepSummary(const std::string &name);
// Whether a step has a figure, or a sweep's key, of that name.
bool HasKey(const std::string &step, const std::string &key);

struct Conditions {
  double rate = 48000;
  double levelDbfs = -1;
  bool dither = true;
  double bandLow = 0, bandHigh = 0;  // what noise and distortion are counted in
  std::vector<double> levels;        // thd_n_vs_level's; none: the default
  int perOctave = 3;                 // the frequency sweeps' points an octave
};

// The band a rate's figures are counted in by default: AES17's 20 Hz to 20 kHz where it
// fits below half the rate and the rate is an audio one (up to 192 kHz), else 0 to half
// the rate.
std::pair<double, double> DefaultBand(double rate);

struct StepContext {
  Digitiser &digitiser;
  Conditions conditions;
  const std::atomic<int> *stop = nullptr;
  std::function<void(int point, int points)> progress;  // before each point
  std::string lost;  // why the digitiser failed part way through a sweep, which then ends there
};

// The timing of the plays from the from-th on, where there are any.
std::optional<Timing> TimingOf(const std::vector<Alignment> &alignments, std::size_t from);

// The same in words.
std::string TimingWords(const Timing &timing);

// Runs one step; stopped part way (a signal, or the digitiser failing in a sweep: lost
// says why), what it measured so far, marked incomplete. A digitiser that fails in a step
// of one record throws ResponseError.
StepResult RunStep(const std::string &name, StepContext &context);

} // namespace bench

#endif
