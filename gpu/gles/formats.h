// The sized internal formats the toolkit accepts, and what they hold.
#pragma once

#include "gpu/gles/gl.h"

namespace kelp::gles {

// The pixel format of a sized internal format (GL_RED ... GL_RGBA_INTEGER). Any format outside
// the accepted table is a fatal error.
GLenum FormatForInternalFormat(GLenum internal_format);
// Channels of a sized internal format; fatal for unsupported formats.
int NumChannels(GLenum internal_format);
// True for the accepted integer formats; false for everything else.
bool IsIntegerFormat(GLenum internal_format);

}  // namespace kelp::gles
