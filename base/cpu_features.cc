/*
 * Combines a processor query with a test switch; both must agree before AVX2 builds run.
 */
#include "base/cpu_features.h"

#include <atomic>

namespace kelp {
namespace {

std::atomic<bool> g_avx2_allowed{true};

bool ProcessorHasAvx2() {
  // Queried once, on first use; initialisation of a function-local static is thread-safe.
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2;
}

}  // namespace

bool UseAvx2() { return ProcessorHasAvx2() && g_avx2_allowed.load(std::memory_order_relaxed); }

void SetAvx2ForTesting(bool enabled) { g_avx2_allowed.store(enabled, std::memory_order_relaxed); }

}  // namespace kelp
