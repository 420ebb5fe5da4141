/*
 * Keeps lines in memory behind one mutex, and turns durations into padded lines that go through
 * the same Send path.
 */
#include "base/log_saver.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "base/utils.h"

namespace kelp {

void LogSaver::Send(const std::string& text) {
  // Held over the whole loop, so another thread's lines cannot land between these.
  absl::MutexLock lock(&mutex_);
  for (absl::string_view piece : absl::StrSplit(text, '\n')) {
    lines_.emplace_back(piece.data(), piece.size());
  }
}

std::vector<std::string> LogSaver::lines() const {
  absl::MutexLock lock(&mutex_);
  return lines_;
}

void LogSaver::Clear() {
  absl::MutexLock lock(&mutex_);
  lines_.clear();
}

std::string LogSaver::WriteToString(int indent) const {
  // A negative indent counts as zero.
  const std::string prefix(indent > 0 ? indent : 0, ' ');
  std::string out;
  absl::MutexLock lock(&mutex_);
  for (const std::string& line : lines_) absl::StrAppend(&out, prefix, line, "\n");
  return out;
}

void TimingSaver::LogTimingDuration(double duration_seconds, const std::string& text) {
  if (text.empty()) return;
  const float milliseconds = static_cast<float>(duration_seconds * 1000.0);
  // Text is padded to 60 columns but not cut, so longer text shifts the time to the right.
  Send(absl::StrFormat("%-60s %7.2f ms", text, milliseconds));
}

void TimingSaver::LogTimingSince(double start_time_seconds, const std::string& text) {
  LogTimingDuration(GetHiResTime() - start_time_seconds, text);
}

}  // namespace kelp
