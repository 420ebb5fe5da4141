// White balance as a colour matrix.
#pragma once

#include "image/color_matrix.h"
#include "image_metadata/awb_info.h"

namespace kelp {

// rgb2rgb * diag(RGB gains): gains first, then the colour correction.
ColorMatrix ApplyAwb(const AwbInfo& awb);

}  // namespace kelp
