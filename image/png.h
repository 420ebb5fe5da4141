// Writes 8-bit RGB images as PNG files (uncompressed deflate blocks: simple, and every viewer
// reads them).
#pragma once

#include <string>

#include "image/image.h"

namespace kelp {

std::string EncodePng(InterleavedReadViewU8 rgb);

}  // namespace kelp
