// The model built into the tonegrid library, until a trained one replaces it: the default
// network shape (input 192 x 256 x 4, twelve layers, grid 16 x 12 x 8 with 1 x 2 coefficients)
// with designed rather than learned weights.
//
// The design is a global tone curve that lifts shadows by up to the frame's HDR ratio r and
// leaves highlights alone. Every weight is zero, so the network's output is the last layer's
// bias whatever the frame: slice z of the grid holds (s_z, 0), which the HDR-ratio permute turns
// into the luma gain 1 + (r - 1) s_z. With s(L) = (1 - L) / (1 + 28 L) the output luma
// L (1 + (r - 1) s(L)) has gain r at black, 1 at white and rises monotonically for every r up to
// 30; s_z is s at the luma whose guide value is the centre of slice z, and the renderer
// interpolates between slices along the guide.
#pragma once

#include "lumagrid/bundle_writer.h"

namespace lumagrid {

// The one-channel guide of the built-in model: identity ccm and mix, 16 knots.
GuideCoeffsProto DefaultGuide();

// The shadow lift s(L) of the design above, for luma L in [0, 1].
float DefaultShadowLift(float luma);

// The built-in bundle: the network, its guide and its metadata record.
BundleDescription DefaultModelDescription();

}  // namespace lumagrid
