// The exposure library's message lines. An error or warning is printed on standard error as
//   ERROR: <reporting function>: <message>
// with one formatted print (standard error is flushed when the print wrote anything), and, when
// the caller gave a LogSaver, also saved there as "ERROR: <message>" without the function name.
//
//   KELP_ERROR(log_saver, "Resample: src or dst empty");
//   KELP_WARNING(nullptr, "short TET override is below the minimum %.5f; clamping!", min_tet);
//   KELP_SAVE(log_saver, "AE: Overriding short and long TETs");  // saver only, never printed
//
// The reporting function is the bare name of the enclosing function (__func__).
//
// A failed image kernel reports its reason on one line (the runtime's error handler); every caller
// on the way out would add its own error line on top. Inside a KernelFailureScope the first such
// report is the only error line: once a kernel failure has been reported, later error lines of the
// calling thread are muted until the outermost scope ends. Their copies to a LogSaver are still
// made, and warnings are never muted.
#pragma once

#include <cstdio>

namespace kelp {

class LogSaver;

// Formats the message and sends it to `log_saver`; does nothing when `log_saver` is null.
void SaveMessage(LogSaver* log_saver, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Records that a kernel failure was reported on an error line. Callable from any thread: the
// runtime reports failures of parallel strips on its worker threads.
void NoteKernelFailureReported();

// Whether error lines of the calling thread are muted: inside a KernelFailureScope, after a kernel
// failure was reported. The failure count is process-wide, so a scope assumes, as the library's
// entries do, that no other thread runs kernels during it.
bool ErrorLinesMuted();

// Scope of one computation whose kernel failure must reach the caller as one error line. Scopes
// may nest; the outermost one decides when lines are printed again.
class KernelFailureScope {
 public:
  KernelFailureScope();
  ~KernelFailureScope();
  KernelFailureScope(const KernelFailureScope&) = delete;
  KernelFailureScope& operator=(const KernelFailureScope&) = delete;

 private:
  bool outermost_;
};

}  // namespace kelp

#define KELP_REPORT_(word, muted, log_saver, format, ...)                                     \
  do {                                                                                        \
    if (!(muted) &&                                                                           \
        std::fprintf(stderr, word ": %s%s" format "\n", __func__, ": ", ##__VA_ARGS__) > 0) { \
      std::fflush(stderr);                                                                    \
    }                                                                                         \
    ::kelp::SaveMessage((log_saver), word ": " format, ##__VA_ARGS__);                        \
  } while (false)

#define KELP_ERROR(log_saver, format, ...) \
  KELP_REPORT_("ERROR", ::kelp::ErrorLinesMuted(), log_saver, format, ##__VA_ARGS__)
#define KELP_WARNING(log_saver, format, ...) \
  KELP_REPORT_("WARNING", false, log_saver, format, ##__VA_ARGS__)
#define KELP_SAVE(log_saver, format, ...) ::kelp::SaveMessage((log_saver), format, ##__VA_ARGS__)
