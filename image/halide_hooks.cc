// Replaces the Halide runtime's tracing hook: the generated kernels are built without tracing,
// and nothing in these libraries collects traces.
#include "HalideRuntime.h"

extern "C" int halide_trace(void* /*user_context*/, const halide_trace_event_t* /*event*/) {
  return 0;
}
