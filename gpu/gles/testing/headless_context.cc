/*
 * Opens EGL's surfaceless display, creates an OpenGL ES 3.0 context on it and makes that current
 * on the calling thread. Create works through the steps in order, and once the display is
 * initialised each failure undoes the earlier steps before returning an Unavailable status. An
 * object is constructed only after every step has succeeded, so the destructor can tear down
 * without checking its handles.
 */
#include "gpu/gles/testing/headless_context.h"

#include <EGL/eglext.h>

#include <cstring>

#include "absl/strings/str_format.h"

namespace kelp::gles::testing {
namespace {

// eglGetError reports on the latest EGL call of this thread, so this must run before any clean-up
// call replaces the error.
absl::Status EglError(const char* call) {
  return absl::UnavailableError(absl::StrFormat("%s failed with EGL error 0x%04x", call,
                                                static_cast<unsigned>(eglGetError())));
}

bool HasExtension(const char* extensions, const char* name) {
  // eglQueryString returns null on failure, for instance when client extensions are not supported.
  if (extensions == nullptr) return false;
  const size_t length = std::strlen(name);
  // A bare substring search would find "EGL_KHR_image" inside "EGL_KHR_image_base". A hit counts
  // only with a space or the string's edge on both sides; otherwise the search resumes one
  // character further on.
  for (const char* p = std::strstr(extensions, name); p != nullptr; p = std::strstr(p + 1, name)) {
    const bool starts = p == extensions || p[-1] == ' ';
    const bool ends = p[length] == '\0' || p[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

absl::StatusOr<std::unique_ptr<HeadlessContext>> HeadlessContext::Create() {
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!HasExtension(client_extensions, "EGL_MESA_platform_surfaceless")) {
    return absl::UnavailableError("EGL_MESA_platform_surfaceless is not supported");
  }
  EGLDisplay display =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return EglError("eglGetPlatformDisplay");
  if (!eglInitialize(display, nullptr, nullptr)) return EglError("eglInitialize");
  if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
    eglTerminate(display);
    return absl::UnavailableError("EGL_KHR_no_config_context is not supported");
  }
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    // The status is built first because eglTerminate would overwrite the error code.
    const absl::Status status = EglError("eglBindAPI");
    eglTerminate(display);
    return status;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
  // No config is passed, which is legal only with the EGL_KHR_no_config_context extension checked
  // above.
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    const absl::Status status = EglError("eglCreateContext");
    eglTerminate(display);
    return status;
  }
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    const absl::Status status = EglError("eglMakeCurrent");
    eglDestroyContext(display, context);
    eglTerminate(display);
    return status;
  }
  return std::unique_ptr<HeadlessContext>(new HeadlessContext(display, context));
}

HeadlessContext::~HeadlessContext() {
  // The context is released first: EGL puts off destroying a context for as long as it is current
  // on a thread.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, context_);
  eglTerminate(display_);
}

}  // namespace kelp::gles::testing
