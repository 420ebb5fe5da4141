// The tone-mapping library driven as the camera service drives it: a headless OpenGL ES 3.0
// context, a pipeline from the library's exported factory for each pair of frame sizes, and
// half-float textures in and out.
#pragma once

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "gpu/gles/testing/headless_context.h"
#include "host/lumagrid_tarn.h"
#include "tools/tonemap/image_files.h"

namespace tarn::tonemap {

class ToneMapper {
 public:
  // Makes a headless context current on the calling thread. With a non-empty `model_dir`, first
  // loads the bundle there as the library will: the library ends the process on a bundle it
  // cannot load or whose guide its render pass cannot take, so such a directory is refused here
  // with the reason instead.
  static absl::StatusOr<std::unique_ptr<ToneMapper>> Create(const std::string& model_dir);

  ToneMapper(const ToneMapper&) = delete;
  ToneMapper& operator=(const ToneMapper&) = delete;
  ~ToneMapper();

  // The smallest input taken: the built-in model's network input size, 256 x 192. A smaller
  // frame would reach the network enlarged, with less detail than it was trained on.
  int min_width() const { return min_width_; }
  int min_height() const { return min_height_; }
  // The largest texture side of the context.
  int max_side() const { return max_side_; }

  // Tone-maps `input` (linear RGBA in [0, 1]) at `hdr_ratio` into an output of the given size,
  // which must not exceed the input's. Reuses the pipeline of the previous call when the sizes
  // match.
  absl::StatusOr<HalfRgbaImage> Run(const HalfRgbaImage& input, int output_width, int output_height,
                                    float hdr_ratio);

 private:
  ToneMapper(std::unique_ptr<kelp::gles::testing::HeadlessContext> context, std::string model_dir,
             int min_width, int min_height);

  std::unique_ptr<kelp::gles::testing::HeadlessContext> context_;
  std::string model_dir_;
  int min_width_;
  int min_height_;
  int max_side_ = 0;
  std::unique_ptr<LumagridLinearRgbPipelineTarn> pipeline_;
  LumagridLinearRgbPipelineTarn::Options pipeline_options_ = {};
};

}  // namespace tarn::tonemap
