// The boundary between a host's GL context and the library's passes. The passes draw full-screen
// quads into their own framebuffers and assume the context's default fragment state; a host may
// have left anything set between its own draws. HostStateGuard puts the state the passes depend
// on to its default for its lifetime, and on destruction gives back every piece of state the
// passes set or change, as the host had it.
//
// Set for the guard's lifetime (and restored):
//   - disabled: GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_DITHER,
//     GL_CULL_FACE, GL_RASTERIZER_DISCARD;
//   - the colour write mask: all four channels.
// Saved and restored because the passes change them:
//   - draw and read framebuffer bindings, viewport, current program, vertex array binding;
//   - the active texture unit, and the 2-D texture, 3-D texture and sampler bindings of every
//     unit a fragment shader can sample (GL_MAX_TEXTURE_IMAGE_UNITS, numbered from 0).
// Left alone: state that does not change a full-screen draw into a single-sampled colour-only
// framebuffer (blend function and colour, depth and stencil functions and masks, polygon offset,
// sample coverage, clear values) and state the passes never touch (pixel store, buffer
// bindings).
#pragma once

#include <array>

#include "absl/container/inlined_vector.h"
#include "gpu/gles/gl.h"
#include "gpu/gles/guards.h"

namespace kelp::gles {

class HostStateGuard {
 public:
  HostStateGuard();
  ~HostStateGuard();
  HostStateGuard(const HostStateGuard&) = delete;
  HostStateGuard& operator=(const HostStateGuard&) = delete;

 private:
  static constexpr std::array<GLenum, 7> kDisabledCapabilities = {
      GL_SCISSOR_TEST, GL_BLEND,     GL_DEPTH_TEST,        GL_STENCIL_TEST,
      GL_DITHER,       GL_CULL_FACE, GL_RASTERIZER_DISCARD};

  struct UnitBindings {
    GLint texture_2d;
    GLint texture_3d;
    GLint sampler;
  };

  std::array<GLboolean, kDisabledCapabilities.size()> capabilities_;
  std::array<GLboolean, 4> color_mask_;
  GLint active_texture_;
  absl::InlinedVector<UnitBindings, 32> units_;
  DrawStateGuard draw_state_;
};

}  // namespace kelp::gles
