// The guide curves as the texture the render pass samples (uGuideCurves).
#pragma once

#include "gpu/gles/texture.h"
#include "lumagrid/guide_coeffs.h"

namespace lumagrid::gl {

// GL_R16F, 1024 wide, one row per guide channel: row c holds curve c at -4 + (i + 0.5) * 8 / 1024
// (with a one-channel 1 x 2 mix already applied). Fatal for invalid coefficients.
kelp::gles::Texture2D CreateGuideCurvesTexture(const GuideCoeffs& guide_coeffs);

}  // namespace lumagrid::gl
