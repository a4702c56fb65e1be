// The analyses the window shows, each made anew only when its span, its samples or the
// settings changed, not at every move of the pointer or frame drawn.
#ifndef SCOPE_VIEW_ANALYSISCACHE_H
#define SCOPE_VIEW_ANALYSISCACHE_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "Plotted.h"

namespace scope {

// Spans of more samples than this are analysed apart (see PlottedApart): fewer take less
// than a frame, and are shown with it.
constexpr int64_t kAnalysedApartFrom = int64_t{1} << 18;

class AnalysisCache {
public:
  AnalysisCache() = default;
  ~AnalysisCache();  // waits for an analysis being made apart
  AnalysisCache(const AnalysisCache &) = delete;
  AnalysisCache &operator=(const AnalysisCache &) = delete;

  // The analysis of the span the view measures (see PlottedAnalysis), of kMostPlotted
  // samples at most.
  const Analysis &Plotted(const Trace &trace, View view);
  // The same, made on a thread of its own from its own read of the span where the span
  // is long, so that the caller's thread is not held: true when Last() is the view's
  // analysis now; false while it is being made, after which ready is called (on that
  // thread) and Take() makes it Last(). Asked again while another is being made, it
  // starts nothing: the caller asks again once that one is ready.
  bool PlottedApart(const Trace &trace, View view, std::function<void()> ready);
  // The analysis of the file's first second (see Analyse), made apart as PlottedApart
  // makes its own where it is long; nothing while it is being made (ready is called).
  const Analysis *FirstSecond(const Trace &trace, const dsp::SpectrumSettings &settings, std::function<void()> ready);
  // The analysis made apart, as Last() or the first second's; nothing when it is
  // another file's. Whether Last() is new.
  bool Take();
  // The overlay's of the same span, in the band the trace's shows (see OverlaidAnalysis).
  const Analysis &Overlaid(const Trace &overlay, const Trace &trace, View view);
  // The analysis last made by Plotted, or taken.
  const Analysis &Last() const { return plotted_; }
  // Another file's, or another overlay's: made anew at the next ask.
  void ForgetPlotted() {
    plottedFor_ = {};
    firstSecond_.reset();
    ++file_;
  }
  void ForgetOverlaid() { overlaidFor_ = {}; }

private:
  struct Key {
    double from = NAN, to = NAN;
    int64_t samples = -1;
    double topHz = NAN;  // the band shown: a narrow one gets a finer plot
    dsp::SpectrumSettings settings;
    bool operator==(const Key &) const = default;
  };
  static Key KeyOf(const Trace &trace, View view);
  // Starts analyse on its own read of the file's samples [first, end), unless another
  // is being made; false if not started. Made for the first second, or for key.
  using Analyser = std::function<Analysis(const Trace &own, int64_t first, int64_t end)>;
  bool StartApart(const Trace &trace, int64_t first, int64_t end, Analyser analyse, bool firstSecond, const Key &key, std::function<void()> ready);

  Key plottedFor_, overlaidFor_;
  Analysis plotted_, overlaid_;
  std::optional<Analysis> firstSecond_;
  int file_ = 0;  // how many files were forgotten: what was made for one before is not taken

  // Made apart: the thread, and what it made, for which key and file.
  std::thread apart_;
  std::mutex made_;
  bool making_ = false;
  std::optional<Analysis> madeAnalysis_;
  Key madeFor_;
  bool madeFirstSecond_ = false;
  int madeOfFile_ = 0;
};

} // namespace scope

#endif
