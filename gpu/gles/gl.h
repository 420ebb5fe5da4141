// The OpenGL ES 3 headers with the extension constants the toolkit uses.
#pragma once

#include <GLES3/gl3.h>
// Included after gl3.h on purpose: the extension header builds on its types.
#include <GLES2/gl2ext.h>
