// An OpenGL ES 3.0 context with no display and no surface (EGL's surfaceless platform), as the
// camera service provides one. Render into framebuffer objects: there is no default framebuffer.
#pragma once

#include <EGL/egl.h>

#include <memory>

#include "absl/status/statusor.h"

namespace kelp::gles::testing {

class HeadlessContext {
 public:
  // Creates the context and makes it current on the calling thread.
  static absl::StatusOr<std::unique_ptr<HeadlessContext>> Create();

  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;
  // Releases the context from the calling thread and destroys it.
  ~HeadlessContext();

 private:
  HeadlessContext(EGLDisplay display, EGLContext context) : display_(display), context_(context) {}

  EGLDisplay display_;
  EGLContext context_;
};

}  // namespace kelp::gles::testing
