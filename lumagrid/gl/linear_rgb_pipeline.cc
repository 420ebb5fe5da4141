/*
 * Checks a frame's textures against the sizes the targets were allocated for, then chains
 * downsampling, grid prediction, slicing and the optional hue transfer, stopping at the first step
 * that fails. The constructor goes through SetInputOutputExtents for its allocations, so a later
 * resize obeys the same limits as construction. The reduced copies, the grid and the hue target
 * are members reused from frame to frame, so a new Run may overwrite what the last one left there.
 * Sizes must therefore be changed before a Run with new extents, not by it.
 */
#include "lumagrid/gl/linear_rgb_pipeline.h"

#include <algorithm>

#include "base/size.h"
#include "glog/logging.h"
#include "gpu/gles/formats.h"
#include "gpu/gles/gl_utils.h"
#include "lumagrid/gl/shader_resources.h"
#include "lumagrid/guide_coeffs.h"

namespace lumagrid::gl {
namespace {

// Both limits go to the render pass in options_1x2. They are separate from the min_hdr_ratio and
// max_hdr_ratio options, which bound the ratio given to the network.
constexpr float kMinGain = 0.03f;
constexpr float kMaxGain = 30.0f;

// A model without guides gets a default-constructed one instead of a read past the end of an empty
// vector. The constructor still compares that default's matrix with the grid. Guides after the
// first are not used here.
GuideCoeffs FirstGuide(const SavedTfModel& model) {
  return model.guide_coeffs.empty() ? GuideCoeffs() : model.guide_coeffs[0];
}

// Every texture of the pipeline has a side between 1 and the context's largest.
bool FitsTextures(const Eigen::Vector2i& size) {
  // The comparisons are per component and must hold for both sides: with a limit of 4096, 4096x1
  // fits, while 4097x1 and 4096x0 do not.
  return (size.array() >= 1).all() &&
         (size.array() <= kelp::gles::Get<int>(GL_MAX_TEXTURE_SIZE)).all();
}

}  // namespace

// Members are initialised in the order the header declares them, not the order listed here.
// coeff_predictor_ has to stay declared before model_type_, coeff_prediction_ and
// predicted_affine_grid_, which are built from it, and shader_manager_ before image_processor_.
LinearRgbPipeline::LinearRgbPipeline(const Options& options, const SavedTfModel& model)
    : input_extents_(Eigen::Vector2i::Zero()),
      output_extents_(Eigen::Vector2i::Zero()),
      intermediate_format_(options.intermediate_format),
      shader_manager_(shader_resources_create(), {}),
      coeff_predictor_(model, false),
      model_type_(coeff_predictor_.GetModelType()),
      renderer_(FirstGuide(model), RendererCurves1x2()),
      image_processor_(shader_manager_.shaders()),
      coeff_prediction_(coeff_predictor_.AllocateInputTexture(GL_RGBA16F)),
      predicted_affine_grid_(coeff_predictor_.output_shape()),
      min_hdr_ratio_(options.min_hdr_ratio),
      max_hdr_ratio_(options.max_hdr_ratio) {
  // This has to come before the SetInputOutputExtents call below, which allocates the hue target
  // only when hue_transfer_ exists.
  if (options.run_post_process) {
    hue_transfer_ = std::make_unique<HsvTransferProcessor>(
        HsvTransferProcessorOptions{/*saturation_ratio_cap=*/1.7f, /*brightness_ratio_cap=*/8.0f});
  }
  // A render pass that does not match the grid would draw every frame wrong and report success.
  CHECK(GuideMatchesGrid(FirstGuide(model).ccm(), coeff_predictor_.output_shape().rows,
                         coeff_predictor_.output_shape().cols))
      << "the guide's colour matrix is not the grid's rows x cols";
  // The call inside the CHECK does the first allocation of the size-dependent targets. CHECK
  // evaluates its condition in release builds too; a DCHECK would drop the allocation there.
  CHECK(SetInputOutputExtents(options.input_size, options.output_size))
      << "input " << kelp::Size{options.input_size[0], options.input_size[1]}.ToString()
      << ", output " << kelp::Size{options.output_size[0], options.output_size[1]}.ToString();
  CHECK(model_type_ != lumagrid::LUMA_WITH_FACE);
}

bool LinearRgbPipeline::SetInputOutputExtents(const Eigen::Vector2i& input_extents,
                                              const Eigen::Vector2i& output_extents) {
  // The tests come before the first assignment, which is what leaves the old sizes and targets
  // usable after a refusal. One larger side is enough to refuse: 320x240 to 321x240 fails on width
  // alone.
  if (!FitsTextures(input_extents) || !FitsTextures(output_extents) ||
      input_extents[0] < output_extents[0] || input_extents[1] < output_extents[1]) {
    return false;
  }
  input_extents_ = input_extents;
  output_extents_ = output_extents;
  // The network's input size is fixed by the model, so coeff_prediction_ itself is kept. Only the
  // intermediate between it and the frame depends on the input size.
  const kelp::gles::Texture2D& prediction = coeff_prediction_.texture();
  downsample_to_coeff_prediction_intermediate_ =
      ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
          prediction.internal_format(), input_extents_, prediction.extents());
  // At equal sizes Run hands the input straight to the render pass, so no reduced copy is kept.
  if (input_extents_ == output_extents_) {
    downsampled_input_ = {};
    downsample_input_intermediate_ = {};
  } else {
    downsampled_input_ = kelp::gles::Texture2DRenderTarget(intermediate_format_, output_extents_);
    downsample_input_intermediate_ = ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
        intermediate_format_, input_extents_, output_extents_);
  }
  if (hue_transfer_ != nullptr) {
    hue_transfer_target_ =
        kelp::gles::Texture2D(intermediate_format_, input_extents[0], input_extents[1], 1);
  }
  return true;
}

bool LinearRgbPipeline::Run(kelp::gles::Texture2DRef input,
                            kelp::gles::Texture2DRef input_coeff_prediction,
                            kelp::gles::Texture2DRef output, float hdr_ratio,
                            const Eigen::Matrix4f& texture_matrix) {
  // The box filter intermediates were allocated for input_extents_, so a frame of another size is
  // refused rather than adapted to.
  if (input.extents() != input_extents_) {
    LOG(ERROR) << "input did not have expected extents: "
               << kelp::Size{input.width(), input.height()}.ToString() << " vs. "
               << input_extents_[0] << " " << input_extents_[1];
    return false;
  }
  if (output.extents() != output_extents_) {
    LOG(ERROR) << "output did not have expected extents.";
    return false;
  }
  // The render pass checks the format of what it reads, which at a reduced output is the reduced
  // copy: four channels whatever the input's. A one- or two-channel input would pass the reduction
  // and be tone-mapped as if its missing channels were 0.
  if (!Renderer::CheckInputFormat(input.internal_format())) return false;
  kelp::gles::Texture2DRef render_input = input;
  // After the two extent checks this is the same condition under which SetInputOutputExtents
  // allocated downsampled_input_, so the target has storage whenever this branch runs.
  if (input.extents() != output.extents()) {
    if (!image_processor_.SeparableBoxDownsample(input, true, downsample_input_intermediate_,
                                                 downsampled_input_.render_target_desc())) {
      LOG(ERROR) << "Failed to downsample to output resolution.";
      return false;
    }
    render_input = downsampled_input_.texture().ref();
  }
  kelp::gles::Texture2DRef prediction_input = input_coeff_prediction;
  // Without a copy from the caller, the network's input is reduced from the full-size frame, not
  // from the output-sized copy made above.
  if (!input_coeff_prediction.IsValid()) {
    if (!image_processor_.SeparableBoxDownsample(input, true,
                                                 downsample_to_coeff_prediction_intermediate_,
                                                 coeff_prediction_.render_target_desc())) {
      LOG(ERROR) << "Failed to downsample to coefficient prediction resolution.";
      return false;
    }
    prediction_input = coeff_prediction_.texture().ref();
  }
  // A ratio of 0 or less also stays at -1, even for LUMA_WITH_HDR_RATIO. With limits 0.03 and 30,
  // a ratio of 100 becomes 30, 0.01 becomes 0.03 and 0 becomes -1. std::clamp needs the minimum
  // not to exceed the maximum.
  float ratio = -1.0f;
  if (hdr_ratio > 0 && model_type_ == LUMA_WITH_HDR_RATIO) {
    ratio = std::clamp(hdr_ratio, min_hdr_ratio_, max_hdr_ratio_);
  }
  if (!coeff_predictor_.PredictAndPermute(prediction_input, {}, ratio, predicted_affine_grid_)) {
    LOG(ERROR) << "Failed to predict affine grid.";
    return false;
  }
  // With post-processing the render pass draws into the hue target, and the caller's output is
  // first handed over in Transfer below.
  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, hue_transfer_ != nullptr ? hue_transfer_target_.ref() : output,
              0);
  // A texture without storage, or of a format that cannot be drawn into, leaves the framebuffer
  // incomplete: the draw would write nothing. An integer texture completes it, but the passes
  // write floats, which GL leaves undefined there.
  if (kelp::gles::IsIntegerFormat(output.internal_format()) ||
      glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    LOG(ERROR) << "output cannot be drawn into.";
    kelp::gles::Framebuffer::UnbindAll();
    return false;
  }
  RendererOptions options;
  options.input_white_level = 1.0f;
  options.texture_matrix = texture_matrix;
  options.output = kelp::gles::RenderTargetDesc(output.extents(), &fbo_);
  options.options_1x2 = {kMinGain, kMaxGain, 0.0f, false, {}};
  if (!renderer_.Render(render_input, predicted_affine_grid_, options)) {
    LOG(ERROR) << "Failed to render.";
    return false;
  }
  // The hue target is still attached to fbo_. Unbinding first keeps it from being the current draw
  // target when Transfer takes it as a source.
  kelp::gles::Framebuffer::UnbindAll();
  if (hue_transfer_ != nullptr &&
      !hue_transfer_->Transfer(input, hue_transfer_target_.ref(), output)) {
    LOG(ERROR) << "Failed in post-processing";
    return false;
  }
  return true;
}

}  // namespace lumagrid::gl
