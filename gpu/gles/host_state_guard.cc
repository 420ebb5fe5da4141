/*
 * Saves the host's GL state and sets defaults on construction, then puts the host's values back on
 * destruction. The draw_state_ member covers framebuffers, viewport, program and vertex array: it
 * saves before the constructor body runs and restores after the destructor body.
 */
#include "gpu/gles/host_state_guard.h"

#include "gpu/gles/gl_utils.h"

namespace kelp::gles {

HostStateGuard::HostStateGuard() : active_texture_(Get<GLint>(GL_ACTIVE_TEXTURE)) {
  for (size_t i = 0; i < kDisabledCapabilities.size(); ++i) {
    capabilities_[i] = glIsEnabled(kDisabledCapabilities[i]);
    glDisable(kDisabledCapabilities[i]);
  }
  glGetBooleanv(GL_COLOR_WRITEMASK, color_mask_.data());
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const GLint units = Get<GLint>(GL_MAX_TEXTURE_IMAGE_UNITS);
  units_.resize(units);
  for (GLint unit = 0; unit < units; ++unit) {
    // Binding queries answer for the active unit only, so the loop has to switch units; the host's
    // own choice was read beforehand in the initialiser list.
    glActiveTexture(GL_TEXTURE0 + unit);
    units_[unit] = {Get<GLint>(GL_TEXTURE_BINDING_2D), Get<GLint>(GL_TEXTURE_BINDING_3D),
                    Get<GLint>(GL_SAMPLER_BINDING)};
  }
}

HostStateGuard::~HostStateGuard() {
  for (size_t unit = 0; unit < units_.size(); ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, units_[unit].texture_2d);
    glBindTexture(GL_TEXTURE_3D, units_[unit].texture_3d);
    glBindSampler(unit, units_[unit].sampler);
  }
  glActiveTexture(active_texture_);
  glColorMask(color_mask_[0], color_mask_[1], color_mask_[2], color_mask_[3]);
  for (size_t i = 0; i < kDisabledCapabilities.size(); ++i) {
    // The constructor disabled them all, so only those the host had enabled need a call.
    if (capabilities_[i]) glEnable(kDisabledCapabilities[i]);
  }
}

}  // namespace kelp::gles
