/*
 * Keeps one file of a capture series on show and reports what became of it. Open builds a new
 * Trace and notes the file's size and time and whether its successor exists; Poll compares the
 * disk with those notes. Poll neither reopens nor moves on by itself: it returns the outcome, and
 * another Open renews the notes.
 */
#include "Follower.h"

#include <system_error>

namespace scope {

namespace {

namespace fs = std::filesystem;

// A file's size, -1 when it is not there.
int64_t SizeOf(const std::string &path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

fs::file_time_type TimeOf(const std::string &path) {
  std::error_code error;
  const auto time = fs::last_write_time(path, error);
  return error ? fs::file_time_type{} : time;
}

bool Exists(const std::string &path) {
  std::error_code error;
  return fs::exists(path, error);
}

} // namespace

void Follower::Open(const capture::SeriesMember &series) {
  series_ = series;
  const std::string path = PathOf(series.number);
  trace_ = std::make_unique<Trace>();
  // A successor already there now never yields kMovedOn, so an older file stays on show while
  // following.
  nextWasThere_ = Exists(PathOf(series.number + 1));
  // Noted before the trace reads the file, so that a write during a failed opening still counts as
  // a change in Poll.
  triedSize_ = SizeOf(path);
  triedAt_ = TimeOf(path);
  trace_->Open(path, channel_);
}

std::string Follower::WhyNotShown() const {
  const std::string path = PathOf(series_.number);
  const fs::path absolute = fs::absolute(path);
  std::error_code error;
  // Comes first, since a missing folder also makes the file missing and would read as waiting for
  // the board.
  if (!fs::is_directory(absolute.parent_path(), error)) return absolute.parent_path().string() + ": the folder does not exist";
  // A FIFO or a device is never waited for.
  if (Exists(path) && !fs::is_regular_file(path, error)) return trace_->Error();
  if (SizeOf(path) <= 0) return "Waiting for " + path + ": the board writes it once the program plays (Play Once or Start).";
  return trace_->Error();
}

Follower::Outcome Follower::Poll(bool following, int64_t maxBytes) {
  if (series_.first.empty()) return {};
  const std::string path = PathOf(series_.number);
  if (!trace_->Error().empty()) {
    // A file that was not there, or had not all of its header yet, is tried again when
    // it changes.
    const int64_t size = SizeOf(path);
    if (size > 0 && (size != triedSize_ || TimeOf(path) != triedAt_)) return {Outcome::kReopen};
    return {Outcome::kNotShown, WhyNotShown()};
  }
  const int64_t before = trace_->Samples();
  trace_->Refresh(maxBytes);
  if (!trace_->Changed().empty()) return {Outcome::kReopen, trace_->Changed()};
  // Being behind the file's count also keeps the divisor above zero: 300 of 1200 samples gives 25.
  if (trace_->Samples() < trace_->SamplesInFile())
    return {Outcome::kReading, {}, static_cast<int>(100 * trace_->Samples() / trace_->SamplesInFile())};
  const bool next = Exists(PathOf(series_.number + 1));
  if (next && following && !nextWasThere_) return {Outcome::kMovedOn};
  return {Outcome::kRead, {}, 0, trace_->Samples() - before, next};
}

} // namespace scope
