#include "AnalysisCache.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>

namespace scope {

AnalysisCache::~AnalysisCache() {
  if (apart_.joinable()) apart_.join();
}

AnalysisCache::Key AnalysisCache::KeyOf(const Trace &trace, View view) {
  return {view.MeasuredFrom(), view.MeasuredTo(), trace.Samples(), view.topHz, view.analysis};
}

const Analysis &AnalysisCache::Plotted(const Trace &trace, View view) {
  if (const Key key = KeyOf(trace, view); !(key == plottedFor_)) {
    plotted_ = PlottedAnalysis(trace, view, kMostPlotted);
    plottedFor_ = key;
  }
  return plotted_;
}

namespace {

// The analysis of the file's samples [first, end) from a read of its own: the trace of
// the thread that asked is never touched here, whatever that thread does with it
// meanwhile. Nothing measured, where the file cannot be read now (it is opened anew then).
Analysis AnalyseApart(const std::string &path, int channel, int64_t first, int64_t end,
                      const std::function<Analysis(const Trace &, int64_t, int64_t)> &analyse) {
  Analysis a;
  try {
    Trace own;
    if (!own.Open(path, channel)) return a;
    own.Confine(first, std::min(end - first, kMostPlotted));
    own.Refresh();
    a = analyse(own, 0, own.Samples());
  } catch (const std::exception &) {
    return Analysis{};
  }
  a.first += first;
  a.end += first;
  a.asked = end - first;
  return a;
}

} // namespace

bool AnalysisCache::StartApart(const Trace &trace, int64_t first, int64_t end, Analyser analyse, bool firstSecond, const Key &key,
                               std::function<void()> ready) {
  {
    const std::lock_guard<std::mutex> lock(made_);
    if (making_) return true;  // the caller asks again when that one is ready
    making_ = true;
  }
  if (apart_.joinable()) apart_.join();  // done: it said so
  try {
    apart_ = std::thread([this, path = trace.Path(), channel = trace.Channel(), first, end, analyse = std::move(analyse), firstSecond, key,
                          file = file_, ready = std::move(ready)] {
      Analysis made = AnalyseApart(path, channel, first, end, analyse);
      {
        const std::lock_guard<std::mutex> lock(made_);
        madeAnalysis_ = std::move(made);
        madeFor_ = key;
        madeFirstSecond_ = firstSecond;
        madeOfFile_ = file;
        making_ = false;
      }
      ready();
    });
    return true;
  } catch (const std::system_error &) {  // no thread to be had: the caller makes it
    const std::lock_guard<std::mutex> lock(made_);
    making_ = false;
    return false;
  }
}

bool AnalysisCache::PlottedApart(const Trace &trace, View view, std::function<void()> ready) {
  const Key key = KeyOf(trace, view);
  if (key == plottedFor_) return true;
  const auto [first, end] = SamplesOf(trace, view.MeasuredFrom(), view.MeasuredTo());
  const auto plotted = [view](const Trace &own, int64_t from, int64_t to) { return PlottedAnalysis(own, view, from, to, kMostPlotted); };
  if (end - first > kAnalysedApartFrom && StartApart(trace, first, end, plotted, false, key, std::move(ready))) return false;
  Plotted(trace, view);
  return true;
}

const Analysis *AnalysisCache::FirstSecond(const Trace &trace, const dsp::SpectrumSettings &settings, std::function<void()> ready) {
  if (firstSecond_) return &*firstSecond_;
  const int64_t end = std::min<int64_t>(trace.Rate(), trace.Samples());
  const auto analyse = [settings](const Trace &own, int64_t from, int64_t to) { return Analyse(own, from, to, settings, kMostPlotted); };
  if (end > kAnalysedApartFrom && StartApart(trace, 0, end, analyse, true, {}, std::move(ready))) return nullptr;
  firstSecond_ = Analyse(trace, 0, end, settings, kMostPlotted);
  return &*firstSecond_;
}

bool AnalysisCache::Take() {
  const std::lock_guard<std::mutex> lock(made_);
  const bool plotted = madeAnalysis_ && madeOfFile_ == file_ && !madeFirstSecond_;
  if (plotted) {
    plotted_ = std::move(*madeAnalysis_);
    plottedFor_ = madeFor_;
  } else if (madeAnalysis_ && madeOfFile_ == file_) {
    firstSecond_ = std::move(*madeAnalysis_);
  }
  madeAnalysis_.reset();
  return plotted;
}

const Analysis &AnalysisCache::Overlaid(const Trace &overlay, const Trace &trace, View view) {
  if (const Key key = KeyOf(overlay, view); !(key == overlaidFor_)) {
    overlaid_ = OverlaidAnalysis(overlay, view, Plotted(trace, view));
    overlaidFor_ = key;
  }
  return overlaid_;
}

} // namespace scope
