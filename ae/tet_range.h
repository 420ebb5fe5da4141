// Total exposure times (TET: exposure time in ms times all gains) and the intervals they may use.
#pragma once

#include <string>

namespace kelp {

struct TetRange {
  float min_tet = 0.0f;
  float max_tet = 0.0f;

  bool IsValid() const { return min_tet > 0 && max_tet > 0 && min_tet <= max_tet; }
  // The lower bound wins when the range is inverted.
  float Clamp(float tet) const {
    if (tet < min_tet) return min_tet;
    if (tet > max_tet) return max_tet;
    return tet;
  }
  bool Contains(float tet) const { return min_tet <= tet && tet <= max_tet; }
  // May be invalid.
  TetRange Intersect(const TetRange& other) const {
    return {min_tet > other.min_tet ? min_tet : other.min_tet,
            max_tet < other.max_tet ? max_tet : other.max_tet};
  }
  // "[%f..%f]".
  std::string ToString() const;
  bool operator==(const TetRange& o) const { return min_tet == o.min_tet && max_tet == o.max_tet; }
  bool operator!=(const TetRange& o) const { return !(*this == o); }
};

struct ReExposureOptions {
  bool allow_safe_underexposure = false;
  float max_post_capture_gain = 0.0f;
  float max_overall_gain = 0.0f;

  bool IsValid() const { return max_post_capture_gain > 0 && max_overall_gain > 0; }
};

// Which interval the final TETs may use: the device range, the device range intersected with a
// constant range, or a shot range derived from the raw frame for re-exposure.
class TetRangeSpec {
 public:
  enum Mode { kDeviceRange = 0, kConstantRange = 1, kReExposure = 2 };

  static TetRangeSpec DeviceRange() { return TetRangeSpec(kDeviceRange, {}, {true, 0, 0}); }
  static TetRangeSpec ConstantRange(const TetRange& range) {
    return TetRangeSpec(kConstantRange, range, {});
  }
  static TetRangeSpec ForReExposure(const ReExposureOptions& options) {
    return TetRangeSpec(kReExposure, {}, options);
  }

  Mode mode() const { return mode_; }
  const TetRange& constant_range() const { return constant_range_; }
  const ReExposureOptions& re_exposure_options() const { return re_exposure_options_; }

 private:
  TetRangeSpec(Mode mode, const TetRange& range, const ReExposureOptions& options)
      : mode_(mode), constant_range_(range), re_exposure_options_(options) {}

  Mode mode_;
  TetRange constant_range_;
  ReExposureOptions re_exposure_options_;
};

}  // namespace kelp
