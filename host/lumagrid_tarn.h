// Public interface of liblumagrid_tarn, the GPU tone-mapping library of the camera service.
//
// The service, with an OpenGL ES 3.0 context current on its thread, creates one pipeline per
// pair of frame sizes with CreatePipeline and calls Run once per frame with GL texture
// descriptors. The pipeline must be created, run and destroyed with the same context current.
//
// The library stays loaded once loaded, and the glog it brings in with it: glog cannot be loaded a
// second time into a process, so dlclose does not unmap the library and a later dlopen gets the
// same copy back.
//
// The records below are filled by the service: their field order and widths are a binary
// interface and must not change.
#pragma once

#include <GLES3/gl3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarn {

class LumagridLinearRgbPipelineTarn {
 public:
  struct Options {
    int32_t input_width;
    int32_t input_height;
    int32_t output_width;
    int32_t output_height;
    GLenum intermediate_format;  // Not read: intermediates are always GL_RGBA16F.
    float min_hdr_ratio;         // Not read: the ratio is limited to [1, 30].
    float max_hdr_ratio;         // Not read.
  };

  struct Texture2DInfo {
    static constexpr GLint kInvalidTextureId = -1;

    GLint id;
    GLenum internal_format;  // Sized format, e.g. GL_RGBA16F.
    int32_t width;
    int32_t height;

    bool IsValid() const { return id != kInvalidTextureId; }
  };

  // Loads the model bundle from `model_dir` ("frozen_graph.pb", "guide_coeffs.pb", "metadata.pb"),
  // or the bundle built into the library when `model_dir` is empty. Never returns null: a bundle
  // that cannot be loaded, of a model type the pipeline does not run (none given, LUMA_WITH_FACE)
  // or whose guide does not match its grid, or sizes the pipeline cannot handle (a side below 1
  // or beyond GL_MAX_TEXTURE_SIZE, an output larger than the input), end the process. A bundle
  // whose network cannot be built is logged, and every Run then fails.
  __attribute__((visibility("default"))) static std::unique_ptr<LumagridLinearRgbPipelineTarn>
  CreatePipeline(const Options& options, std::string model_dir);

  // Tone-maps `input` into `output`. `input_coeff_prediction` is an optional copy of the input
  // already reduced to the network's input size (id kInvalidTextureId or 0 when absent). Returns
  // false after logging an error; the pipeline stays usable. A call with another EGL context
  // current than the one the pipeline was created in, even one sharing its objects, is refused
  // before any GL call: framebuffers and vertex arrays are not shared. Names that are not existing
  // textures (0, never bound, deleted) are refused before anything is drawn, leaving no GL error
  // behind. Textures of another kind (3-D, 2-D array) are refused before anything is drawn too,
  // with the GL_INVALID_OPERATION of the binding that tells them apart left pending: ES 3.0 has no
  // query for a texture's kind. An output that cannot be drawn into (no storage, an integer format,
  // a format that is not colour-renderable) is refused with its contents unchanged. The sizes and
  // formats given are taken as they are: ES 3.0 cannot read them back from a texture.
  //
  // GL state: Run draws with its own framebuffers, programs and vertex arrays, and sets for its
  // duration the fragment state its passes need: scissor test, blending, depth test, stencil
  // test, dithering, face culling and rasterizer discard off, and all four colour channels
  // written. On return the host gets back its own values of all of these, and of the draw and
  // read framebuffer bindings, viewport, current program, vertex array binding, active texture
  // unit, and the 2-D texture, 3-D texture and sampler bindings of units 0 to
  // GL_MAX_TEXTURE_IMAGE_UNITS - 1. A program the host deleted while current is freed by GL once
  // Run draws with its own; the host then gets no program (0) back. Run leaves changed only the
  // contents of `output` and of the pipeline's own objects. It reads no other state and changes
  // none (pixel store, buffer bindings, blend, depth and stencil functions, clear values); GL
  // errors the host left pending stay pending. Transform feedback must not be active and unpaused:
  // GL forbids changing the program then.
  virtual bool Run(Texture2DInfo input, Texture2DInfo input_coeff_prediction, Texture2DInfo output,
                   float hdr_ratio) = 0;
  virtual ~LumagridLinearRgbPipelineTarn() = default;
};

static_assert(sizeof(LumagridLinearRgbPipelineTarn::Options) == 28 &&
                  offsetof(LumagridLinearRgbPipelineTarn::Options, intermediate_format) == 16 &&
                  offsetof(LumagridLinearRgbPipelineTarn::Options, max_hdr_ratio) == 24,
              "host record layout");
static_assert(sizeof(LumagridLinearRgbPipelineTarn::Texture2DInfo) == 16 &&
                  offsetof(LumagridLinearRgbPipelineTarn::Texture2DInfo, width) == 8,
              "host record layout");

}  // namespace tarn
