// The one input of an exposure run: the scene estimate (a SplitHdrImage) with the faces and
// metering areas that steer metering, built from a raw frame or from the ISP's statistics grid.
// When the input cannot be used the object still exists, without an image: IsValid() is false
// and the engine refuses it.
#pragma once

#include <memory>

#include "ae/ae_metadata.h"
#include "ae/split_hdr_image.h"
#include "base/context.h"
#include "image_metadata/ae_stats_intel_ipu6.h"

namespace kelp {

class AeInput {
 public:
  AeInput() = default;
  // The raw path. `raw_frame` must outlive this object.
  AeInput(const AeRawFrame* raw_frame, const Context& context);
  // The statistics path.
  AeInput(const AeStatsIntelIpu6& stats, const AeStatsMetadata& metadata);

  AeInput(AeInput&&) = default;
  AeInput& operator=(AeInput&&) = default;

  bool IsValid() const { return split_hdr_image_ != nullptr; }
  const SplitHdrImage* split_hdr_image() const { return split_hdr_image_.get(); }
  const AeRawFrame* raw_frame() const { return raw_frame_; }
  const AeInputMetadata& metadata() const { return metadata_; }

 private:
  std::unique_ptr<SplitHdrImage> split_hdr_image_;
  const AeRawFrame* raw_frame_ = nullptr;
  AeInputMetadata metadata_;
};

}  // namespace kelp
