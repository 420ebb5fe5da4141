// Reading linear HDR files and writing the tone mapper's results, through OpenImageIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "tools/tonemap/hdr_image.h"
#include "tools/tonemap/options.h"

namespace tarn::tonemap {

// Reads the first image of a linear HDR file: any pixel type OpenImageIO reads as float, half or
// double (OpenEXR, Radiance .hdr, PFM, float TIFF) and 16-bit TIFF, taken as linear. The first
// three channels are R, G and B; a one- or two-channel image is grey from its first channel.
// The pixels come turned or flipped as the file's orientation says, so that the image reads as
// a viewer shows it. Errors name the reason: NotFound for a missing file, PermissionDenied for one
// that cannot be opened, InvalidArgument for an unsupported format or pixel type, DataLoss for a
// corrupt or truncated file, OutOfRange for an image with a side longer than `max_side` (refused
// before its pixels are read).
absl::StatusOr<HdrImage> ReadHdrImage(const std::string& path, int max_side);

// Samples that ReplaceInvalidSamples changed, by kind.
struct ReplacedSamples {
  size_t nan = 0;
  size_t negative = 0;
  size_t infinite = 0;

  size_t total() const { return nan + negative + infinite; }
};

// NaN and negative samples (no light) become 0; +Inf becomes the largest finite sample of the
// image (the brightest light it records), 0 if there is none; -Inf counts as negative.
ReplacedSamples ReplaceInvalidSamples(HdrImage* image);

// An RGBA image of half floats (IEEE binary16 bits), as the GPU textures hold it.
struct HalfRgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> rgba;
};

struct WriteOptions {
  int png_bits = 8;
  int jpeg_quality = 90;
};

// Writes the RGB of linear `image` as `type`: PNG and JPEG clipped to [0, 1] and encoded with the
// sRGB transfer function (PNG in 8 or 16 bits), TIFF as linear 32-bit floats, OpenEXR as linear
// half floats. A partly written file is removed.
absl::Status WriteImage(const std::string& path, OutputType type, const HalfRgbaImage& image,
                        const WriteOptions& options);

}  // namespace tarn::tonemap
