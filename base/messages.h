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
#pragma once

#include <cstdio>

namespace kelp {

class LogSaver;

// Formats the message and sends it to `log_saver`; does nothing when `log_saver` is null.
void SaveMessage(LogSaver* log_saver, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace kelp

#define KELP_REPORT_(word, log_saver, format, ...)                                            \
  do {                                                                                        \
    if (std::fprintf(stderr, word ": %s%s" format "\n", __func__, ": ", ##__VA_ARGS__) > 0) { \
      std::fflush(stderr);                                                                    \
    }                                                                                         \
    ::kelp::SaveMessage((log_saver), word ": " format, ##__VA_ARGS__);                        \
  } while (false)

#define KELP_ERROR(log_saver, format, ...) KELP_REPORT_("ERROR", log_saver, format, ##__VA_ARGS__)
#define KELP_WARNING(log_saver, format, ...) \
  KELP_REPORT_("WARNING", log_saver, format, ##__VA_ARGS__)
#define KELP_SAVE(log_saver, format, ...) ::kelp::SaveMessage((log_saver), format, ##__VA_ARGS__)
