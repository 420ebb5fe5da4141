// A minimal camera-service host of both libraries, linked against the installed package.
//
// It does what a service does each frame: asks the exposure library for the next HDR pair, from
// the ISP's statistics grid and from a small NV12 frame, then has the tonegrid library tone-map a
// linear frame on the GPU. It owns its OpenGL ES 3.0 context (EGL, no display) and its textures,
// and checks every result, including the failures a host must expect. Exits with 0 when all
// behave as documented.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "tarn/kelp_ae_tarn.h"
#include "tarn/lumagrid_tarn.h"

namespace {

using Pipeline = tarn::LumagridLinearRgbPipelineTarn;

bool Check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

// A scene the size of the frame, linear and white-balanced in [0, 1]: a dim room (about 2 % of
// white) with a window (bright, partly clipped) in its upper right quarter.
float SceneLevel(float x, float y) {
  const bool window = x > 0.6f && x < 0.9f && y > 0.15f && y < 0.5f;
  return window ? 0.8f + 0.4f * x : 0.01f + 0.02f * y;
}

// The ISP's statistics of that scene at the current exposure: block averages on the 0 to 255
// scale given by white_level, sat set where a block holds clipped pixels.
std::unique_ptr<tarn::AeStatsIntelIpu6> Statistics(int grid_width, int grid_height) {
  auto stats = std::make_unique<tarn::AeStatsIntelIpu6>();
  *stats = {};
  stats->white_level = 255;
  stats->grid_width = grid_width;
  stats->grid_height = grid_height;
  for (int by = 0; by < grid_height; ++by) {
    for (int bx = 0; bx < grid_width; ++bx) {
      const float level = SceneLevel((bx + 0.5f) / grid_width, (by + 0.5f) / grid_height);
      const auto v = static_cast<uint8_t>(std::lround(255 * std::fmin(level, 1.0f)));
      stats->grid_blocks[by * grid_width + bx] = {v, v, v, v, uint8_t(level >= 1.0f ? 255 : 0)};
    }
  }
  return stats;
}

bool RunExposure() {
  std::unique_ptr<tarn::KelpAe> ae = tarn::KelpAe::CreateInstance();
  tarn::AeFrameMetadata metadata = {};
  metadata.actual_analog_gain = 2.0f;
  metadata.applied_digital_gain = 1.0f;
  metadata.actual_exposure_time_ms = 10.0f;  // Captured at TET 10 ms x 2 x 1 = 20 ms.
  metadata.sensor_sensitivity = 100.0f;
  metadata.crop = {0.0f, 1.0f, 0.0f, 1.0f};
  metadata.faces = {{0.2f, 0.3f, 0.4f, 0.55f}};
  metadata.exposure_compensation = 0.0f;
  const tarn::AwbInfo awb = {{2.0f, 1.0f, 1.0f, 1.6f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  constexpr float kMaxHdrRatio = 16.0f;

  bool ok = true;
  // The sensor frame is 4000 x 3000; the statistics grid 96 x 72 blocks.
  const tarn::AeResult from_stats =
      ae->ComputeKelpAe(4000, 3000, metadata, awb, *Statistics(96, 72), kMaxHdrRatio);
  std::printf("statistics: short TET %.3f ms, long TET %.3f ms\n", from_stats.short_tet,
              from_stats.long_tet);
  ok &= Check(from_stats.IsValid() && from_stats.short_tet <= from_stats.long_tet &&
                  from_stats.long_tet <= kMaxHdrRatio * from_stats.short_tet * 1.0001f,
              "exposure pair from the statistics grid, within the HDR ratio");

  // A 320 x 240 NV12 frame of the same scene (grey: chroma 128), gamma-encoded as a camera would.
  constexpr int kWidth = 320, kHeight = 240;
  std::vector<uint8_t> luma(kWidth * kHeight), chroma(kWidth * kHeight / 2, 128);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float level = std::fmin(SceneLevel((x + 0.5f) / kWidth, (y + 0.5f) / kHeight), 1.0f);
      luma[y * kWidth + x] = static_cast<uint8_t>(std::lround(255 * std::pow(level, 1 / 2.2f)));
    }
  }
  const tarn::YuvBuffer yuv = {
      tarn::kNv12,
      kWidth,
      kHeight,
      {{kWidth, kHeight, kWidth, luma.data()}, {kWidth / 2, kHeight / 2, kWidth, chroma.data()}}};
  const tarn::AeResult from_yuv = ae->ComputeLinearizedKelpAe(metadata, yuv, kMaxHdrRatio);
  std::printf("NV12 frame: short TET %.3f ms, long TET %.3f ms\n", from_yuv.short_tet,
              from_yuv.long_tet);
  ok &= Check(from_yuv.IsValid(), "exposure pair from the NV12 frame");

  // Failures come back as {0, 0}, after a message on standard error that names the cause.
  const tarn::AeResult refused =
      ae->ComputeKelpAe(4000, 3000, metadata, awb, *Statistics(1, 1), kMaxHdrRatio);
  ok &= Check(!refused.IsValid() && refused.short_tet == 0 && refused.long_tet == 0,
              "a 1 x 1 statistics grid is refused with {0, 0}");
  return ok;
}

// The host's GL context: OpenGL ES 3.0 on Mesa's surfaceless platform (no display, no window).
struct GlContext {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;

  bool Create() {
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                 EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    return context != EGL_NO_CONTEXT &&
           eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  }
  ~GlContext() {
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    if (display != EGL_NO_DISPLAY) eglTerminate(display);
  }
};

GLuint MakeTexture(int width, int height, const float* rgba) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, width, height);
  if (rgba != nullptr) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, rgba);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return id;
}

std::vector<float> ReadTexture(GLuint id, int width, int height) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
  std::vector<float> rgba(size_t{4} * width * height);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return rgba;
}

bool RunToneMapping() {
  GlContext gl;
  if (!Check(gl.Create(), "OpenGL ES 3.0 context on the surfaceless platform")) return false;

  // The short exposure of an HDR pair: linear RGB in [0, 1], white-balanced, alpha 1. The
  // built-in model needs at least its network input, 256 x 192.
  constexpr int kWidth = 640, kHeight = 480;
  constexpr float kHdrRatio = 8.0f;
  std::vector<float> frame(size_t{4} * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float level = std::fmin(SceneLevel((x + 0.5f) / kWidth, (y + 0.5f) / kHeight), 1.0f);
      float* px = &frame[(size_t{1} * y * kWidth + x) * 4];
      px[0] = px[1] = px[2] = level;
      px[3] = 1.0f;
    }
  }
  const GLuint input_id = MakeTexture(kWidth, kHeight, frame.data());
  const GLuint output_id = MakeTexture(kWidth, kHeight, nullptr);
  const GLuint small_id = MakeTexture(kWidth / 2, kHeight / 2, nullptr);

  bool ok = true;
  {
    // Input and output of the same size; an empty model_dir takes the built-in model.
    const Pipeline::Options options = {kWidth, kHeight, kWidth, kHeight, GL_RGBA16F, 0.03f, 30.0f};
    std::unique_ptr<Pipeline> pipeline = Pipeline::CreatePipeline(options, "");
    const Pipeline::Texture2DInfo input = {GLint(input_id), GL_RGBA16F, kWidth, kHeight};
    const Pipeline::Texture2DInfo output = {GLint(output_id), GL_RGBA16F, kWidth, kHeight};
    const Pipeline::Texture2DInfo none = {Pipeline::Texture2DInfo::kInvalidTextureId, 0, 0, 0};
    ok &= Check(pipeline->Run(input, none, output, kHdrRatio), "tone-mapped frame");

    // Run is synchronous in GL terms: the commands are issued when it returns, and reading the
    // output (or any later GL command on this context) sees the result.
    const std::vector<float> mapped = ReadTexture(output_id, kWidth, kHeight);
    double room_before = 0, room_after = 0;
    bool finite = true;
    for (int y = kHeight / 2; y < kHeight; ++y) {
      for (int x = 0; x < kWidth / 2; ++x) {
        const size_t i = (size_t{1} * y * kWidth + x) * 4;
        room_before += frame[i + 1];
        room_after += mapped[i + 1];
      }
    }
    for (float v : mapped) finite &= std::isfinite(v);
    std::printf("room: mean level %.4f before, %.4f after\n", room_before / (kWidth * kHeight / 4),
                room_after / (kWidth * kHeight / 4));
    ok &= Check(finite && room_after > room_before, "the shadows are brightened");

    // A frame whose textures do not match the configured sizes fails with one logged error; the
    // pipeline stays usable.
    const Pipeline::Texture2DInfo wrong = {GLint(small_id), GL_RGBA16F, kWidth / 2, kHeight / 2};
    ok &= Check(!pipeline->Run(input, none, wrong, kHdrRatio), "a wrong-sized output is refused");
    ok &= Check(pipeline->Run(input, none, output, kHdrRatio), "the next frame runs again");
    // The pipeline is destroyed here, with its context still current.
  }
  const GLuint textures[] = {input_id, output_id, small_id};
  glDeleteTextures(3, textures);
  ok &= Check(glGetError() == GL_NO_ERROR, "no GL error left for the host");
  return ok;
}

}  // namespace

int main() {
  // The libraries print to standard error; keep this report in step with them.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool exposure = RunExposure();
  const bool tone_mapping = RunToneMapping();
  return exposure && tone_mapping ? 0 : 1;
}
