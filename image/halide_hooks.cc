// Replaces two hooks of the Halide runtime that the generated kernels call.
#include <cstring>

#include "HalideRuntime.h"
#include "base/messages.h"

// The generated kernels are built without tracing, and nothing in these libraries collects traces.
extern "C" int halide_trace(void* /*user_context*/, const halide_trace_event_t* /*event*/) {
  return 0;
}

// The runtime's own handler aborts the process, and these kernels run inside the camera service.
// A failing kernel reports its reason here as an error line; it then returns a nonzero code, which
// every caller turns into a failed call. Inside a KernelFailureScope this is the computation's only
// error line: the callers' lines are muted, and so are later reports of the same failure.
extern "C" void halide_error(void* /*user_context*/, const char* message) {
  // The runtime's messages usually end with a newline; the error line adds its own.
  const size_t length = std::strlen(message);
  const int shown =
      static_cast<int>(length > 0 && message[length - 1] == '\n' ? length - 1 : length);
  KELP_ERROR(nullptr, "%.*s", shown, message);
  kelp::NoteKernelFailureReported();
}
