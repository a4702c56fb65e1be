// The file of a capture series that the scope shows: opened, read as it grows, opened
// anew when it changes under the reader, and left for the next file of the series once
// the board starts one. Each poll says what it found; the window acts on it.
#ifndef SCOPE_VIEW_FOLLOWER_H
#define SCOPE_VIEW_FOLLOWER_H

#include <CaptureFormat.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Trace.h"

namespace scope {

class Follower {
public:
  struct Outcome {
    enum Kind {
      kNothingOpen,  // no series yet
      kNotShown,     // the file cannot be shown (yet): why says why
      kReopen,       // open the file anew: it changed under the reader (why: how), or appeared
      kMovedOn,      // open the next file: the board went on in it while following
      kReading,      // catching up with a long file: percent read
      kRead,         // read what it gained: grew samples; nextWaits when a next file is there
    };
    Kind kind = kNothingOpen;
    std::string why;
    int percent = 0;
    int64_t grew = 0;
    bool nextWaits = false;
  };

  Follower() : trace_(std::make_unique<Trace>()) {}

  // Opens that file of the series, from its start, to show the channel chosen.
  void Open(const capture::SeriesMember &series);
  // The channel (from 0) shown of this file and the next ones: open them anew to show it.
  void Choose(int channel) { channel_ = channel; }
  int Channel() const { return channel_; }
  const capture::SeriesMember &Series() const { return series_; }
  std::string PathOf(int number) const { return capture::SeriesPath(series_.first, number); }
  const Trace &Shown() const { return *trace_; }

  // Reads up to maxBytes of what the file gained, and looks at what else there is.
  Outcome Poll(bool following, int64_t maxBytes);

private:
  // Why the file cannot be shown, or is not there to be shown.
  std::string WhyNotShown() const;

  capture::SeriesMember series_;
  std::unique_ptr<Trace> trace_;
  int channel_ = 0;
  bool nextWasThere_ = false;  // when the file was opened: it was finished then
  std::filesystem::file_time_type triedAt_{};  // the file's time and size when it last failed to open
  int64_t triedSize_ = -1;
};

} // namespace scope

#endif
