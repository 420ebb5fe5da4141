// The tonegrid library's host adapter: the service's plain records become the pipeline's types,
// and the model bundle comes from the service's directory or from the library itself.
#include "host/lumagrid_tarn.h"

#include <EGL/egl.h>

#include <utility>

#include "glog/logging.h"
#include "gpu/gles/gl_utils.h"
#include "gpu/gles/host_state_guard.h"
#include "lumagrid/gl/linear_rgb_pipeline.h"
#include "lumagrid/models/tarn_camera_model_resources.h"
#include "lumagrid/saved_tf_model.h"

namespace tarn {
namespace {

// The ratios the pipeline hands the network lie within these. The network lifts any ratio under 1
// to 1 (the short exposure is never brightened), so only the upper end changes a frame.
constexpr float kMinHdrRatio = 0.03f;
constexpr float kMaxHdrRatio = 30.0f;

// A texture name the host passes must name an existing texture: binding or attaching anything
// else would leave a GL error in the host's context and write nothing. glIsTexture answers
// without raising an error, whatever the name.
bool IsTexture(const LumagridLinearRgbPipelineTarn::Texture2DInfo& info, const char* what) {
  if (info.id > 0 && glIsTexture(static_cast<GLuint>(info.id))) return true;
  LOG(ERROR) << what << " is not a texture: " << info.id;
  return false;
}

// An existing texture of another kind (3-D, 2-D array) cannot be bound as a 2-D one: GL refuses
// the binding with GL_INVALID_OPERATION, which is left pending, and the unit keeps its texture.
// Drawing on would sample or overwrite that texture instead. Call with the host's state guarded.
bool Is2DTexture(const LumagridLinearRgbPipelineTarn::Texture2DInfo& info, const char* what) {
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(info.id));
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  if (bound == info.id) return true;
  LOG(ERROR) << what << " is not a 2-D texture: " << info.id;
  return false;
}

}  // namespace

class LumagridLinearRgbPipelineTarnImpl : public LumagridLinearRgbPipelineTarn {
 public:
  LumagridLinearRgbPipelineTarnImpl(lumagrid::gl::LinearRgbPipeline::Options options,
                                    lumagrid::SavedTfModel model)
      : context_(eglGetCurrentContext()), pipeline_(options, model) {}

  bool Run(Texture2DInfo input, Texture2DInfo input_coeff_prediction, Texture2DInfo output,
           float hdr_ratio) override {
    // GL shares textures, programs, samplers and buffers between contexts, but not framebuffers
    // or vertex arrays: in any other context the passes would bind names that are not the
    // pipeline's objects and draw nothing.
    if (eglGetCurrentContext() != context_) {
      LOG(ERROR) << "Run needs the GL context it was created in to be current.";
      return false;
    }
    // A prediction input with name 0 counts as absent, as in the pipeline.
    const bool has_prediction = input_coeff_prediction.IsValid() && input_coeff_prediction.id != 0;
    if (!IsTexture(input, "input") || !IsTexture(output, "output") ||
        (has_prediction && !IsTexture(input_coeff_prediction, "input_coeff_prediction"))) {
      return false;
    }
    const kelp::gles::HostStateGuard host_state;
    if (!Is2DTexture(input, "input") || !Is2DTexture(output, "output") ||
        (has_prediction && !Is2DTexture(input_coeff_prediction, "input_coeff_prediction"))) {
      return false;
    }
    const kelp::gles::Texture2DRef prediction =
        input_coeff_prediction.IsValid() ? Ref(input_coeff_prediction) : kelp::gles::Texture2DRef();
    return pipeline_.Run(Ref(input), prediction, Ref(output), hdr_ratio,
                         kelp::gles::TextureSpaceFromNdc());
  }

 private:
  static kelp::gles::Texture2DRef Ref(const Texture2DInfo& info) {
    return kelp::gles::Texture2DRef(static_cast<GLuint>(info.id), info.internal_format, info.width,
                                    info.height, 1);
  }

  const EGLContext context_;
  lumagrid::gl::LinearRgbPipeline pipeline_;
};

std::unique_ptr<LumagridLinearRgbPipelineTarn> LumagridLinearRgbPipelineTarn::CreatePipeline(
    const Options& options, std::string model_dir) {
  lumagrid::gl::LinearRgbPipeline::Options pipeline_options;
  pipeline_options.input_size = {options.input_width, options.input_height};
  pipeline_options.output_size = {options.output_width, options.output_height};
  pipeline_options.intermediate_format = GL_RGBA16F;
  pipeline_options.min_hdr_ratio = kMinHdrRatio;
  pipeline_options.max_hdr_ratio = kMaxHdrRatio;
  pipeline_options.run_post_process = false;

  lumagrid::LoadTfModelOptions load_options;
  load_options.path = model_dir;
  load_options.coeff_prediction_proto_filename = "frozen_graph.pb";
  load_options.guide_coeff_filenames = {"guide_coeffs.pb"};
  load_options.model_metadata_proto_filename = "metadata.pb";
  std::unique_ptr<lumagrid::SavedTfModel> saved_model =
      model_dir.empty() ? lumagrid::SavedTfModelFromFileToc(
                              lumagrid::tarn_camera_model_resources_create(), load_options)
                        : lumagrid::SavedTfModelFromDir(load_options);
  CHECK(saved_model != nullptr);
  auto pipeline =
      std::make_unique<LumagridLinearRgbPipelineTarnImpl>(pipeline_options, *saved_model);
  saved_model.reset();
  return pipeline;
}

}  // namespace tarn
