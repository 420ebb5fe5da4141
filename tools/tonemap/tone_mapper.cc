#include "tools/tonemap/tone_mapper.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/guards.h"
#include "gpu/gles/half_float.h"
#include "gpu/gles/texture.h"
#include "lumagrid/guide_coeffs.h"
#include "lumagrid/saved_tf_model.h"

namespace tarn::tonemap {
namespace {

using Pipeline = LumagridLinearRgbPipelineTarn;

// The built-in model's network input; the minimum for other bundles too, whose metadata does not
// say reliably which side is which (the built-in bundle's lists 192 x 256).
constexpr int kBuiltInNetworkWidth = 256;
constexpr int kBuiltInNetworkHeight = 192;

// Passes on only the id and the description, so the texture must outlive the library's use of the
// result.
Pipeline::Texture2DInfo Info(const kelp::gles::Texture2D& texture) {
  return {static_cast<GLint>(texture.id()), texture.internal_format(), texture.width(),
          texture.height()};
}

// Level 0 of an RGBA16F texture as half floats: read directly when the context offers that
// pair, else as floats (a pair every context reads float colour buffers with) and converted,
// exactly, since the values are halves.
HalfRgbaImage ReadBack(const kelp::gles::Texture2D& texture) {
  const kelp::gles::FramebufferGuard guard;
  const kelp::gles::Framebuffer fbo;
  fbo.Bind();
  fbo.Attach(GL_COLOR_ATTACHMENT0, texture.ref(), 0);
  HalfRgbaImage image;
  image.width = texture.width();
  image.height = texture.height();
  image.rgba.resize(size_t{4} * image.width * image.height);
  GLint format = 0, type = 0;
  glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
  glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
  const bool halves = format == GL_RGBA && type == GL_HALF_FLOAT;
  // Bands of rows: the software rasteriser crashes on one read-back of 2 GiB or more (a 16384 x
  // 16384 output read as floats is 4 GiB), and 256 MiB a call stays far from that.
  constexpr size_t kBandBytes = size_t{1} << 28;
  const size_t row_values = size_t{4} * image.width;
  const size_t row_bytes = row_values * (halves ? sizeof(uint16_t) : sizeof(float));
  const int band_rows = static_cast<int>(std::max<size_t>(1, kBandBytes / row_bytes));
  std::vector<float> rgba(halves ? 0 : row_values * std::min(band_rows, image.height));
  for (int y = 0; y < image.height; y += band_rows) {
    const int rows = std::min(band_rows, image.height - y);
    uint16_t* band = &image.rgba[row_values * y];
    if (halves) {
      glReadPixels(0, y, image.width, rows, GL_RGBA, GL_HALF_FLOAT, band);
    } else {
      glReadPixels(0, y, image.width, rows, GL_RGBA, GL_FLOAT, rgba.data());
      for (size_t i = 0; i < row_values * rows; ++i) band[i] = kelp::gles::FloatToHalf(rgba[i]);
    }
  }
  return image;
}

}  // namespace

absl::StatusOr<std::unique_ptr<ToneMapper>> ToneMapper::Create(const std::string& model_dir) {
  if (!model_dir.empty()) {
    lumagrid::LoadTfModelOptions options;
    options.path = model_dir;
    options.coeff_prediction_proto_filename = "frozen_graph.pb";
    options.guide_coeff_filenames = {"guide_coeffs.pb"};
    options.model_metadata_proto_filename = "metadata.pb";
    const std::unique_ptr<lumagrid::SavedTfModel> model = lumagrid::SavedTfModelFromDir(options);
    if (model == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat(
          "--model ", model_dir,
          ": not a loadable model bundle (frozen_graph.pb, guide_coeffs.pb, metadata.pb)"));
    }
    // The library ends the process on a bundle whose metadata names no model type.
    if (model->metadata.model_type() == lumagrid::UNKNOWN_MODEL_TYPE) {
      return absl::InvalidArgumentError(
          absl::StrCat("--model ", model_dir, ": its metadata names no model type"));
    }
    if (model->metadata.model_type() == lumagrid::LUMA_WITH_FACE) {
      return absl::InvalidArgumentError(
          absl::StrCat("--model ", model_dir, ": face models need a face mask, which no file has"));
    }
    // The render pass is the guide's colour matrix's (1 x 2 or 3 x 4), and must be the grid's
    // rows x cols: the library ends the process on any other.
    const lumagrid::FloatBuffer& ccm = model->guide_coeffs[0].ccm();
    const lumagrid::AffineBilateralGridShapeProto& grid =
        model->metadata.affine_bilateral_grid_shape();
    if (!lumagrid::GuideMatchesGrid(ccm, grid.rows(), grid.cols())) {
      return absl::InvalidArgumentError(absl::StrCat(
          "--model ", model_dir, ": the guide's colour matrix is ",
          ccm.dimensions() == 2 ? absl::StrCat(ccm.dim(0).extent(), " x ", ccm.dim(1).extent())
                                : std::string("not a matrix"),
          ", which must be 1 x 2 or 3 x 4 and the grid's rows x cols (", grid.rows(), " x ",
          grid.cols(), ")"));
    }
  }
  absl::StatusOr<std::unique_ptr<kelp::gles::testing::HeadlessContext>> context =
      kelp::gles::testing::HeadlessContext::Create();
  if (!context.ok()) {
    return absl::UnavailableError(
        absl::StrCat("no OpenGL ES 3.0 context: ", context.status().message()));
  }
  std::unique_ptr<ToneMapper> mapper(
      new ToneMapper(*std::move(context), model_dir, kBuiltInNetworkWidth, kBuiltInNetworkHeight));
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &mapper->max_side_);
  return mapper;
}

ToneMapper::ToneMapper(std::unique_ptr<kelp::gles::testing::HeadlessContext> context,
                       std::string model_dir, int min_width, int min_height)
    : context_(std::move(context)),
      model_dir_(std::move(model_dir)),
      min_width_(min_width),
      min_height_(min_height) {}

// The pipeline goes first, while its context is still current.
ToneMapper::~ToneMapper() { pipeline_.reset(); }

// The sizes are not checked against min_width(), min_height() or max_side() here; the caller
// applies those limits first.
absl::StatusOr<HalfRgbaImage> ToneMapper::Run(const HalfRgbaImage& input, int output_width,
                                              int output_height, float hdr_ratio) {
  // The library reads these four fields; the others are carried for the record.
  const Pipeline::Options options = {input.width, input.height, output_width, output_height,
                                     GL_RGBA16F,  0.03f,        30.0f};
  // The ratio is not compared because it is given to each run: frames of one size with different
  // ratios share a pipeline. The null test covers the first call.
  if (pipeline_ == nullptr || options.input_width != pipeline_options_.input_width ||
      options.input_height != pipeline_options_.input_height ||
      options.output_width != pipeline_options_.output_width ||
      options.output_height != pipeline_options_.output_height) {
    // Releases the old pipeline before the new one is made, so the two never hold GPU memory
    // together.
    pipeline_.reset();
    pipeline_ = Pipeline::CreatePipeline(options, model_dir_);
    pipeline_options_ = options;
  }
  const kelp::gles::Texture2D input_texture(GL_RGBA16F, input.width, input.height, 1);
  kelp::gles::UploadLevel0(input_texture.ref(), GL_HALF_FLOAT, input.rgba.data());
  const kelp::gles::Texture2D output_texture(GL_RGBA16F, output_width, output_height, 1);
  // Stands for the absent second texture: an invalid id with no size.
  const Pipeline::Texture2DInfo none = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0, 0};
  if (!pipeline_->Run(Info(input_texture), none, Info(output_texture), hdr_ratio)) {
    return absl::InternalError("the tone-mapping library reported an error");
  }
  // Copies the pixels out before both textures are freed on return.
  return ReadBack(output_texture);
}

}  // namespace tarn::tonemap
