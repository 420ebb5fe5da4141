/*
 * Measures elapsed seconds on a steady clock, which system time changes do not move.
 */
#include "base/utils.h"

#include <chrono>

namespace kelp {

double GetHiResTime() {
  using Clock = std::chrono::steady_clock;
  // Set before the second clock reading, so the result is not negative.
  static const Clock::time_point reference = Clock::now();
  return std::chrono::duration<double>(Clock::now() - reference).count();
}

}  // namespace kelp
