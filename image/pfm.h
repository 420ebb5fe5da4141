// Portable float maps: linear RGB images of 32-bit floats ("PF" header, rows bottom to top, the
// sign of the scale giving the byte order). The project's HDR samples are stored this way.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "image/image.h"

namespace kelp {

// Decodes a colour ("PF") map; an error for anything malformed or truncated.
absl::StatusOr<InterleavedImageF> DecodePfm(absl::string_view bytes);
absl::StatusOr<InterleavedImageF> ReadPfm(const std::string& path);

// Little-endian, three channels.
std::string EncodePfm(InterleavedReadViewF image);

}  // namespace kelp
