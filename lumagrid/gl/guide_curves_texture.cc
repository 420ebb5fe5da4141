#include "lumagrid/gl/guide_curves_texture.h"

#include "glog/logging.h"

namespace lumagrid::gl {
namespace {

constexpr int kLutSize = 1024;
constexpr float kLutMin = -4.0f;
constexpr float kLutRange = 8.0f;

}  // namespace

kelp::gles::Texture2D CreateGuideCurvesTexture(const GuideCoeffs& guide_coeffs) {
  CHECK(guide_coeffs.IsValid());
  const int channels = guide_coeffs.LutChannels();
  kelp::gles::Texture2D texture(GL_R16F, kLutSize, channels, 1);
  const GuideCurvesLookupTable lut = ConvertToLut(guide_coeffs, kLutMin, kLutRange, kLutSize);
  // samples(i, c) is stored with i fastest: row c of the texture is contiguous.
  kelp::gles::UploadLevel0(texture.ref(), GL_FLOAT, lut.samples.data());
  return texture;
}

}  // namespace lumagrid::gl
