// Scope guards: each saves one piece of GL state on construction and restores it on
// destruction, so that a pass leaves the host's context as it found it.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "gpu/gles/gl.h"
#include "gpu/gles/gl_utils.h"

namespace kelp::gles {

// The draw and read bindings are kept apart because they can name different framebuffers;
// restoring through GL_FRAMEBUFFER would set both to one.
class FramebufferGuard {
 public:
  FramebufferGuard()
      : draw_fbo_(Get<GLuint>(GL_DRAW_FRAMEBUFFER_BINDING)),
        read_fbo_(Get<GLuint>(GL_READ_FRAMEBUFFER_BINDING)) {}
  ~FramebufferGuard() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo_);
  }
  // A copy would restore the same bindings a second time, possibly over newer ones.
  FramebufferGuard(const FramebufferGuard&) = delete;
  FramebufferGuard& operator=(const FramebufferGuard&) = delete;

 private:
  GLuint draw_fbo_;
  GLuint read_fbo_;
};

class ProgramGuard {
 public:
  ProgramGuard() : current_program_(Get<GLuint>(GL_CURRENT_PROGRAM)) {}
  explicit ProgramGuard(GLuint program) : current_program_(program) {}
  // A program deleted while it was current lives only as long as it stays current: once another
  // was put in use, GL has freed it and its name is no program, which glUseProgram refuses with
  // GL_INVALID_VALUE. Then none is put back.
  ~ProgramGuard() { glUseProgram(glIsProgram(current_program_) ? current_program_ : 0); }
  ProgramGuard(const ProgramGuard&) = delete;
  ProgramGuard& operator=(const ProgramGuard&) = delete;

 private:
  GLuint current_program_;
};

class ViewportGuard {
 public:
  // GL fills the array as x, y, width, height, the order in which glViewport takes them back.
  ViewportGuard() { glGetIntegerv(GL_VIEWPORT, viewport_.data()); }
  ~ViewportGuard() { glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]); }
  ViewportGuard(const ViewportGuard&) = delete;
  ViewportGuard& operator=(const ViewportGuard&) = delete;

 private:
  std::array<GLint, 4> viewport_;
};

class VertexArrayGuard {
 public:
  // One binding is enough: attribute setup and the element buffer binding belong to the vertex
  // array object.
  VertexArrayGuard() : vertex_array_(Get<GLuint>(GL_VERTEX_ARRAY_BINDING)) {}
  ~VertexArrayGuard() { glBindVertexArray(vertex_array_); }
  VertexArrayGuard(const VertexArrayGuard&) = delete;
  VertexArrayGuard& operator=(const VertexArrayGuard&) = delete;

 private:
  GLuint vertex_array_;
};

// The buffer bound to `target` (GL_ARRAY_BUFFER, GL_PIXEL_UNPACK_BUFFER, ...), which `binding`
// (GL_ARRAY_BUFFER_BINDING, ...) queries: buffer bindings are the context's, not an object's.
class BufferBindingGuard {
 public:
  BufferBindingGuard(GLenum target, GLenum binding)
      : target_(target), buffer_(Get<GLuint>(binding)) {}
  ~BufferBindingGuard() { glBindBuffer(target_, buffer_); }
  BufferBindingGuard(const BufferBindingGuard&) = delete;
  BufferBindingGuard& operator=(const BufferBindingGuard&) = delete;

 private:
  GLenum target_;
  GLuint buffer_;
};

// The state a full-screen pass changes: framebuffer bindings, viewport, program, vertex array.
class DrawStateGuard {
 public:
  // Defaulted, yet it queries GL through its members' constructors, so the guard has to exist
  // before the pass changes any of this state.
  DrawStateGuard() = default;
  DrawStateGuard(const DrawStateGuard&) = delete;
  DrawStateGuard& operator=(const DrawStateGuard&) = delete;

 private:
  FramebufferGuard framebuffer_;
  ViewportGuard viewport_;
  ProgramGuard program_;
  VertexArrayGuard vertex_array_;
};

class PixelStoreGuard {
 public:
  explicit PixelStoreGuard(absl::Span<const GLenum> names) {
    // Each name has to be valid for both glGetIntegerv and glPixelStorei, such as
    // GL_UNPACK_ALIGNMENT. An empty list saves nothing.
    for (GLenum name : names) stored_state_.emplace_back(name, Get<GLint>(name));
  }
  ~PixelStoreGuard() {
    for (const auto& [name, value] : stored_state_) glPixelStorei(name, value);
  }
  PixelStoreGuard(const PixelStoreGuard&) = delete;
  PixelStoreGuard& operator=(const PixelStoreGuard&) = delete;

 private:
  std::vector<std::pair<GLenum, GLint>> stored_state_;
};

}  // namespace kelp::gles
