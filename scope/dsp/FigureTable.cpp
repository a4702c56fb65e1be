#include "FigureTable.h"

#include <array>

namespace dsp {

namespace {

using enum Figure;

constexpr std::array kTable{
    FigureName{kSamples, "samples", "samples", "samples", "the samples measured"},
    FigureName{kDuration, "duration", "s", "duration", "their length in time"},
    FigureName{kRate, "rate", "Hz", "rate", "the capture's sample rate"},
    FigureName{kLowest, "lowest", "code", "min", "the lowest sample"},
    FigureName{kHighest, "highest", "code", "max", "the highest sample"},
    FigureName{kPeakToPeak, "peak_to_peak", "codes", "p-p", "the highest less the lowest"},
    FigureName{kMean, "mean", "code", "mean", "the mean, the offset included"},
    FigureName{kRms, "rms", "codes", "RMS", "the RMS of the samples from the middle of the range"},
    FigureName{kRmsLevel, "rms_level", "dBFS", "RMS", "that RMS in dBFS (a full-scale sine reads 0 dBFS)"},
    FigureName{kAcRms, "ac_rms", "codes", "AC RMS", "the RMS with the mean taken out"},
    FigureName{kAcRmsLevel, "ac_rms_level", "dBFS", "AC", "that RMS in dBFS"},
    FigureName{kSamplePeak, "sample_peak", "dBFS", "peak", "the sample farthest from the middle, as a sine's peak"},
    FigureName{kCrestFactor, "crest_factor", "dB", "crest factor", "that sample over the RMS"},
    FigureName{kAtRails, "at_rails", "samples", "at the rails", "samples at the lowest or highest code, or at or beyond full scale"},
    FigureName{kMeasuredSamplesOf, "measured_samples_of", "samples", "of", "the samples of the span asked for, when fewer were measured"},
    FigureName{kWindow, "window", "-", "window", "the spectrum's window: blackman-harris, flat-top, hann or rectangular"},
    FigureName{kFftSize, "fft_size", "points", "points", "the transform's size"},
    FigureName{kAverages, "averages", "segments", "averaged", "the segments averaged"},
    FigureName{kSegmentsInSpan, "segments_in_span", "segments", "of", "the segments the span holds"},
    FigureName{kPlotted, "plotted", "-", "plotted", "what the spectrum shows: average or max_hold"},
    FigureName{kRbw, "rbw", "Hz", "RBW", "the resolution bandwidth"},
    FigureName{kBandLow, "band_low", "Hz", "band", "the lower edge of the band the figures count"},
    FigureName{kBandHigh, "band_high", "Hz", "to", "its upper edge"},
    FigureName{kOccupiedBand, "occupied_band", "Hz", "occupied band", "the smallest round band holding 99.9 % of the energy"},
    FigureName{kVerdict, "verdict", "-", "verdict",
               "what the spectrum holds: tone, two_tones, sweep, tone_outside_band, no_tone, no_signal or too_few_samples"},
    FigureName{kImdStandard, "imd_standard", "-", "IMD", "of two tones, how their intermodulation is measured: smpte or ccif"},
    FigureName{kLowToneFrequency, "low_tone_frequency", "Hz", "low tone", "the lower tone's frequency"},
    FigureName{kLowToneLevel, "low_tone_level", "dBFS", "at", "its level"},
    FigureName{kHighToneFrequency, "high_tone_frequency", "Hz", "high tone", "the higher tone's frequency"},
    FigureName{kHighToneLevel, "high_tone_level", "dBFS", "at", "its level"},
    FigureName{kImd, "imd", "dB", "IMD", "the intermodulation products' rms over the tones; nan where products under the noise could raise it by more than 0.5 dB"},
    FigureName{kImdPercent, "imd_percent", "%", "IMD", "the same as a percentage"},
    FigureName{kImdBelow, "imd_below", "dB", "IMD", "where imd is nan: the most it can be, the products under the noise at the most they can hold"},
    FigureName{kImdD2, "imd_d2", "dB", "d2", "CCIF's second order product, high - low; nan under the noise"},
    FigureName{kImdD2Below, "imd_d2_below", "dB", "d2", "where imd_d2 is nan: the most it can be"},
    FigureName{kImdD3, "imd_d3", "dB", "d3", "CCIF's third order products, 2 low - high and 2 high - low; nan under the noise"},
    FigureName{kImdD3Below, "imd_d3_below", "dB", "d3", "where imd_d3 is nan: the most it can be"},
    FigureName{kFundamentalFrequency, "fundamental_frequency", "Hz", "tone", "the tone's frequency, fitted in time"},
    FigureName{kFundamentalLevel, "fundamental_level", "dBFS", "at", "its level, fitted in time"},
    FigureName{kDcOffset, "dc_offset", "codes", "offset", "the offset from the middle of the range, fitted in time"},
    FigureName{kHarmonicFrequency, "harmonic_N_frequency", "Hz", "H", "where harmonic N (2 to 10) folds within the band"},
    FigureName{kHarmonicLevel, "harmonic_N_level", "dBc", "H", "its level over the tone (-inf below the noise)"},
    FigureName{kThd, "thd", "dBc", "THD", "the harmonics over the tone"},
    FigureName{kThdPercent, "thd_percent", "%", "THD", "the same as a percentage"},
    FigureName{kThdN, "thd_n", "dBc", "THD+N", "all but the offset and the tone, over the tone"},
    FigureName{kThdNPercent, "thd_n_percent", "%", "THD+N", "the same as a percentage"},
    FigureName{kSinad, "sinad", "dB", "SINAD", "the tone over all but the offset and the tone"},
    FigureName{kEnob, "enob", "bits", "ENOB", "the band's noise and distortion over an ideal quantiser's in the band, in bits"},
    FigureName{kEnobSinad, "enob_sinad", "bits", "from SINAD", "(SINAD - 1.76) / 6.02"},
    FigureName{kSnr, "snr", "dB", "SNR", "the tone over the noise alone"},
    FigureName{kSfdr, "sfdr", "dBc", "SFDR", "the tone over the strongest bin outside its lobe"},
    FigureName{kSfdrFullScale, "sfdr_full_scale", "dBFS", "SFDR", "full scale over that bin"},
    FigureName{kSpurFrequency, "spur_frequency", "Hz", "at", "that bin's frequency"},
    FigureName{kSpurHarmonic, "spur_harmonic", "order", "H", "its order when it is a harmonic, else 0"},
    FigureName{kNoiseDensity, "noise_density", "dBFS/Hz", "noise", "the noise's density"},
    FigureName{kSineFitSinad, "sine_fit_sinad", "dB", "the sine fit's SINAD", "the four-parameter sine fit's SINAD, when the band is whole"},
    FigureName{kSweepFrom, "sweep_from", "Hz", "from", "of a swept tone, where it starts"},
    FigureName{kSweepTo, "sweep_to", "Hz", "to", "where it ends"},
    FigureName{kLevel, "level", "dBFS", "level", "the stimulus's level"},
    FigureName{kFrequency, "frequency", "Hz", "frequency", "the stimulus's frequency"},
    FigureName{kGainError, "gain_error", "dB", "gain error", "the tone's level less the stimulus's (level linearity)"},
    FigureName{kGain, "gain", "dB", "gain", "the tone's level re 997 Hz"},
    FigureName{kRipple, "ripple", "dB", "ripple", "the spread of the gain over the pass band"},
    FigureName{kFMinus3Db, "f_minus_3db", "Hz", "-3 dB", "where the gain falls 3 dB below 997 Hz's"},
    FigureName{kImageRejection, "image_rejection", "dB", "image rejection", "a tone near the band's edge over its first image"},
    FigureName{kDynamicRange, "dynamic_range", "dB", "dynamic range", "AES17: 60 dB less a -60 dBFS tone's THD+N"},
    FigureName{kDynamicRangeA, "dynamic_range_a", "dB", "dynamic range (A)", "the same, A-weighted"},
    FigureName{kIdleSnr, "idle_snr", "dB", "idle SNR", "a full-scale sine over the idle channel's noise"},
    FigureName{kIdleSnrA, "idle_snr_a", "dB", "idle SNR (A)", "the same, A-weighted"},
    FigureName{kNoiseVolts, "noise_volts", "V", "noise", "the idle channel's noise, rms, on the range's volts"},
    FigureName{kOffset, "offset", "LSB", "offset", "the output at the zero code, in ideal LSB"},
    FigureName{kOffsetVolts, "offset_volts", "V", "offset", "the same on the range's volts"},
    FigureName{kGainErrorPercent, "gain_error_percent", "%", "gain error", "the terminal slope over the ideal slope, less 1"},
    FigureName{kInlMax, "inl_max", "LSB", "INL", "the largest end-point INL, signed"},
    FigureName{kInlMaxCode, "inl_max_code", "code", "at", "its code"},
    FigureName{kInlBestFitMax, "inl_best_fit_max", "LSB", "INL (best fit)", "the largest least-squares INL, signed"},
    FigureName{kInlBestFitMaxCode, "inl_best_fit_max_code", "code", "at", "its code"},
    FigureName{kDnlMax, "dnl_max", "LSB", "DNL", "the largest DNL, signed"},
    FigureName{kDnlMaxCode, "dnl_max_code", "code", "at", "its code"},
    FigureName{kDnlRms, "dnl_rms", "LSB", "DNL rms", "the DNL's rms over every step"},
    FigureName{kMonotonic, "monotonic", "-", "monotonic", "true when no step goes backwards"},
    FigureName{kSettlingTime, "settling_time", "s", "settling", "from a step's update to the final value within half an LSB"},
    FigureName{kOvershootPercent, "overshoot_percent", "%", "overshoot", "the step's overshoot over its size"},
    FigureName{kRiseTime, "rise_time", "s", "rise", "10 % to 90 % of the step"},
    FigureName{kGlitchImpulse, "glitch_impulse", "nV*s", "glitch", "the major carry's net glitch area"},
    FigureName{kGlitchPositive, "glitch_positive", "nV*s", "glitch +", "its positive lobe"},
    FigureName{kGlitchNegative, "glitch_negative", "nV*s", "glitch -", "its negative lobe"},
};

constexpr bool InOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (static_cast<std::size_t>(kTable[i].figure) != i) return false;
  return kTable.back().figure == kGlitchNegative;
}
static_assert(InOrder(), "the table holds each figure once, in the order of Figure");

} // namespace

std::span<const FigureName> FigureTable() { return kTable; }

std::span<const FigureName> ScopeFigures() { return FigureTable().first(static_cast<std::size_t>(kSweepTo) + 1); }

std::span<const FigureName> BenchFigures() { return FigureTable().subspan(static_cast<std::size_t>(kSweepTo) + 1); }

const FigureName *FindFigure(std::string_view key) {
  for (const FigureName &f : kTable)
    if (f.key == key) return &f;
  return nullptr;
}

const FigureName &NameOf(Figure figure) { return kTable[static_cast<std::size_t>(figure)]; }

std::string KeyOf(Figure figure, int order) {
  std::string key(NameOf(figure).key);
  if (const std::size_t n = key.find("_N_"); n != std::string::npos) key.replace(n + 1, 1, std::to_string(order));
  return key;
}

std::string_view UnitOf(Figure figure, bool floating) {
  const std::string_view unit = NameOf(figure).unit;
  return floating && (unit == "code" || unit == "codes") ? "FS" : unit;
}

} // namespace dsp
