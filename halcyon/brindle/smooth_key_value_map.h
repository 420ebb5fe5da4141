// A piecewise-linear function given by (key, value) points.
#pragma once

#include <map>
#include <utility>
#include <vector>

namespace kelp {

template <typename T>
class SmoothKeyValueMap {
 public:
  explicit SmoothKeyValueMap(const std::vector<std::pair<T, T>>& points)
      : map_(points.begin(), points.end()) {}

  bool empty() const { return map_.empty(); }

  // 0 for an empty map; the first value below the first key, the last value at or above the
  // last key; otherwise linear interpolation between the neighbouring points.
  T Get(T key) const {
    if (map_.empty()) return T(0);
    if (key < map_.begin()->first) return map_.begin()->second;
    auto upper = map_.upper_bound(key);
    if (upper == map_.end()) return map_.rbegin()->second;
    auto lower = std::prev(upper);
    const T t = (key - lower->first) / (upper->first - lower->first);
    return t * upper->second + (T(1) - t) * lower->second;
  }

 private:
  std::map<T, T> map_;
};

}  // namespace kelp
