// Tracing hooks. Scopes are marked so that a tracing back end can be attached; in this code base
// opening and closing a scope does nothing.
#pragma once

namespace kelp {

inline void trace_begin(const char* /*name*/) {}
inline void trace_end() {}

// Opens a named trace scope for the lifetime of the object.
class ScopedTrace {
 public:
  explicit ScopedTrace(const char* name) { trace_begin(name); }
  ~ScopedTrace() { trace_end(); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
};

}  // namespace kelp
