// Checks on Halide-style image buffer descriptions (host pointer, per-dimension extent and
// stride) used where guide curves and render inputs arrive as such buffers.
#pragma once

#include "HalideRuntime.h"
#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"

namespace kelp {

// The extents of all dimensions.
inline absl::InlinedVector<int, 4> Extents(const halide_buffer_t& buffer) {
  absl::InlinedVector<int, 4> extents;
  for (int d = 0; d < buffer.dimensions; ++d) extents.push_back(buffer.dim[d].extent);
  return extents;
}

// No host memory.
inline bool IsEmpty(const halide_buffer_t& buffer) { return buffer.host == nullptr; }

// Host memory whose last dimension (the channels) has stride 1, or no dimensions at all.
inline bool IsInterleaved(const halide_buffer_t& buffer) {
  return buffer.host != nullptr &&
         (buffer.dimensions == 0 || buffer.dim[buffer.dimensions - 1].stride == 1);
}

// Exactly these dimensions with exactly these extents.
inline bool HasExtents(const halide_buffer_t& buffer, absl::Span<const int> extents) {
  if (buffer.dimensions != static_cast<int>(extents.size())) return false;
  for (int d = 0; d < buffer.dimensions; ++d) {
    if (buffer.dim[d].extent != extents[d]) return false;
  }
  return true;
}

}  // namespace kelp
