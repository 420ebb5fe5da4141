#include "image_raw/unpack_raw_tile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "glog/logging.h"
#include "image_raw/packed_raw10.h"
#include "image_raw/raw.h"

namespace kelp {
namespace {

// The packed input: its pixel range and rows.
struct PackedInput {
  const uint8_t* bytes;  // Byte 0 of pixel 0 of row 0 of the region.
  int min_x, extent_x;   // In pixels.
  int min_y, extent_y;
  int row_stride;

  bool RowInside(int y) const { return y >= min_y && y < min_y + extent_y; }
  const uint8_t* Row(int y) const { return bytes + int64_t{y - min_y} * row_stride; }
};

// Pixels [x0, x1) of row y (y already inside), mirrored or zero-padded outside the input columns.
void UnpackRaw10RowBounded(const PackedInput& in, int y, int x0, int x1, bool zero_pad,
                           uint16_t* out) {
  const int lo = in.min_x;
  const int hi = in.min_x + in.extent_x;
  const uint8_t* row = in.Row(y);
  const int inside0 = std::max(x0, lo);
  const int inside1 = std::min(x1, hi);
  if (inside0 < inside1) {
    UnpackRaw10Row(row, inside0 - lo, inside1 - lo, out + (inside0 - x0), 0);
  }
  for (int x = x0; x < x1; ++x) {
    if (x >= inside0 && x < inside1) continue;
    if (zero_pad) {
      out[x - x0] = 0;
      continue;
    }
    const int mx = MirrorBayerImage(x, lo, hi - 1) - lo;
    UnpackRaw10Row(row, mx, mx + 1, out + (x - x0), 0);
  }
}

}  // namespace
}  // namespace kelp

extern "C" int UnpackRaw10Tile(int boundary_condition, halide_buffer_t* in, halide_buffer_t* out) {
  using kelp::BoundaryCondition;
  CHECK(in->dimensions >= 2);
  CHECK(in->type.bits == 8);
  CHECK(out->dimensions >= 2);
  CHECK(out->type.bits == 16);
  const bool quads = out->dimensions == 3;
  if (quads) {
    CHECK(out->dim[2].min == 0);
    CHECK(out->dim[2].extent == 4);
  }

  // A bounds query. When the kernel hands over its whole input buffer (host set, output not yet
  // allocated) the buffer already covers everything readable: reads stay inside it and mirror
  // beyond, so its region is left as it is.
  if (in->host == nullptr || out->host == nullptr) {
    if (quads && in->host == nullptr) {
      in->dim[0].min = (out->dim[0].min >> 1) * 5;
      in->dim[0].extent = ((out->dim[0].extent + 1) >> 1) * 5;
      in->dim[1].min = 2 * out->dim[1].min;
      in->dim[1].extent = 2 * out->dim[1].extent;
    }
    return 0;
  }

  const int in_min_x = in->dim[0].min;
  const int in_extent_x = in->dim[0].extent;
  CHECK(in_min_x % 5 == 0);
  CHECK(in_extent_x % 5 == 0);
  CHECK(in->dim[0].stride == 1);
  CHECK(out->dim[0].stride == 1);

  const bool zero_pad = boundary_condition == static_cast<int>(BoundaryCondition::kZeroPad);
  const kelp::PackedInput input{in->host,       in_min_x / 5 * 4,  in_extent_x / 5 * 4,
                                in->dim[1].min, in->dim[1].extent, in->dim[1].stride};
  auto source_row = [&](int y) {
    return zero_pad || input.RowInside(y)
               ? y
               : kelp::MirrorBayerImage(y, input.min_y, input.min_y + input.extent_y - 1);
  };

  auto* out_base = reinterpret_cast<uint16_t*>(out->host);
  if (!quads) {
    const int x0 = out->dim[0].min;
    const int width = out->dim[0].extent;
    for (int j = 0; j < out->dim[1].extent; ++j) {
      uint16_t* dst = out_base + int64_t{j} * out->dim[1].stride;
      const int y = source_row(out->dim[1].min + j);
      if (!input.RowInside(y)) {
        std::memset(dst, 0, sizeof(uint16_t) * width);
      } else {
        kelp::UnpackRaw10RowBounded(input, y, x0, x0 + width, zero_pad, dst);
      }
    }
    return 0;
  }

  // Quad form: each quad row takes two pixel rows; even pixels of the upper row go to channel 0,
  // odd ones to 1, and the lower row to channels 2 and 3.
  const int qx0 = out->dim[0].min;
  const int quad_width = out->dim[0].extent;
  const int x0 = 2 * qx0;
  const int x1 = 2 * (qx0 + quad_width);
  const bool columns_inside = x0 >= input.min_x && x1 <= input.min_x + input.extent_x;
  std::vector<uint16_t> pixels(x1 - x0);
  for (int j = 0; j < out->dim[1].extent; ++j) {
    for (int half = 0; half < 2; ++half) {
      const int y = source_row(2 * (out->dim[1].min + j) + half);
      uint16_t* even = out_base + int64_t{j} * out->dim[1].stride + (2 * half) * out->dim[2].stride;
      uint16_t* odd = even + out->dim[2].stride;
      if (columns_inside && input.RowInside(y)) {
        kelp::UnpackRaw10Row(input.Row(y), x0 - input.min_x, x1 - input.min_x, even, odd, 0);
        continue;
      }
      if (!input.RowInside(y)) {
        std::fill(pixels.begin(), pixels.end(), 0);
      } else {
        kelp::UnpackRaw10RowBounded(input, y, x0, x1, zero_pad, pixels.data());
      }
      for (int i = 0; i < quad_width; ++i) {
        even[i] = pixels[2 * i];
        odd[i] = pixels[2 * i + 1];
      }
    }
  }
  return 0;
}
