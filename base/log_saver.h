// Caller-owned collectors of readable lines: LogSaver keeps warnings and decisions of a
// computation, TimingSaver adds timing lines in a fixed column layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace kelp {

enum LogLevel : int32_t {
  kLogNever = -100,
  kLogV = -2,
  kLogD = -1,
  kLogI = 0,
  kLogW = 1,
  kLogE = 2,
  kLogF = 3,
};

class LogSaver {
 public:
  LogSaver() = default;
  LogSaver(const LogSaver&) = delete;
  LogSaver& operator=(const LogSaver&) = delete;
  virtual ~LogSaver() = default;

  // Appends `text` split at every newline, keeping empty pieces: "a\nb" adds two lines, "a\n"
  // adds "a" and "", "" adds one empty line. Safe to call from several threads; the lines of one
  // call stay contiguous.
  void Send(const std::string& text) ABSL_LOCKS_EXCLUDED(mutex_);

  std::vector<std::string> lines() const ABSL_LOCKS_EXCLUDED(mutex_);
  void Clear() ABSL_LOCKS_EXCLUDED(mutex_);

  // Every saved line followed by a newline, each indented by `indent` spaces.
  virtual std::string WriteToString(int indent) const ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mutex_);
};

class TimingSaver : public LogSaver {
 public:
  // Sends "%-60s %7.2f ms" of `text` and the duration in milliseconds; nothing for empty text.
  void LogTimingDuration(double duration_seconds, const std::string& text);
  // LogTimingDuration(GetHiResTime() - start_time_seconds, text).
  void LogTimingSince(double start_time_seconds, const std::string& text);
};

}  // namespace kelp
