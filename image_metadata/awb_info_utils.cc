/*
 * Folds the Bayer gains to three and right-multiplies the correction matrix by their diagonal,
 * which scales its columns.
 */
#include "image_metadata/awb_info_utils.h"

namespace kelp {

ColorMatrix ApplyAwb(const AwbInfo& awb) {
  float gains[3];
  awb.GetWbGainsRgb(gains);
  return ColorMatrix(awb.rgb2rgb, ColorSpaceType::kRgb, ColorSpaceType::kRgb)
      .Multiply(ColorMatrix::GetDiagonal(gains[0], gains[1], gains[2], ColorSpaceType::kRgb));
}

}  // namespace kelp
