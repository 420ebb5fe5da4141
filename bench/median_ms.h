// The median wall time of a call, for the plain benchmark programs that print their own tables.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace kelp::bench {

// Milliseconds: the median of `iterations` timed calls (at least one) after `warm_up` untimed
// ones. A call that drives the GPU must end in glFinish to be timed whole.
inline double MedianMs(int warm_up, int iterations, const std::function<void()>& call) {
  for (int i = 0; i < warm_up; ++i) call();
  std::vector<double> ms;
  for (int i = 0; i < std::max(1, iterations); ++i) {
    const auto start = std::chrono::steady_clock::now();
    call();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
  return ms[ms.size() / 2];
}

}  // namespace kelp::bench
