// The extern stage through which generated kernels read packed RAW10 tile by tile.
#pragma once

#include "HalideRuntime.h"

extern "C" {

// Unpacks the region of `out` from the packed bytes of `in` (x in bytes, y in rows).
//
// `out` is 2-D (pixels, rows) or 3-D (quad x, quad y, quad position in raster order). Pixels
// outside `in` are 0 for BoundaryCondition::kZeroPad and otherwise read from the position
// MirrorBayerImage maps them to. With a null `in->host` this is a bounds query: for the 3-D form
// it fills in the byte and row region of `in` that `out` needs. Always returns 0.
int UnpackRaw10Tile(int boundary_condition, halide_buffer_t* in, halide_buffer_t* out);

}  // extern "C"
