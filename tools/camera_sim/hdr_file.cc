/*
 * Loads a floating-point image file into a three-channel float image, turning every failure it
 * detects into a status whose message starts with the path. The path is checked first, then the
 * header, and only then is memory for the pixels allocated and filled. Samples end up finite and
 * non-negative; one NaN or infinity rejects the whole image.
 */
#include "tools/camera_sim/hdr_file.h"

#include <OpenImageIO/imageio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"

namespace kelp::sim {
namespace {

absl::Status Unreadable(const std::string& path, const std::string& reason) {
  return absl::InvalidArgumentError(absl::StrCat(path, ": ", reason));
}

}  // namespace

// Compares the size of the pixels as stored, all channels included, with 2^31 - 1 bytes. With
// three float channels (12 bytes a pixel), a 13,377 x 13,377 image still fits and 13,378 x 13,378
// does not.
bool PfmReaderWouldCutPixels(const OIIO::ImageInput& in) {
  constexpr OIIO::imagesize_t kMaxPfmPixelBytes = std::numeric_limits<int32_t>::max();
  return std::string(in.format_name()) == "pnm" && in.spec().image_bytes() > kMaxPfmPixelBytes;
}

// Uses stat, which follows symbolic links and does not open the file, so a pipe without a writer
// cannot block here. Messages omit the path; ReadHdrImage adds it and turns every code into
// InvalidArgument.
absl::Status CheckReadableRegularFile(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return absl::NotFoundError("no such file");
    return absl::PermissionDeniedError(std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return absl::InvalidArgumentError("is a directory");
  if (!S_ISREG(st.st_mode)) {
    return absl::InvalidArgumentError(
        "not a regular file (a device or pipe cannot be read; save the image to a file)");
  }
  if (access(path.c_str(), R_OK) != 0) return absl::PermissionDeniedError(std::strerror(errno));
  return absl::OkStatus();
}

absl::StatusOr<InterleavedImageF> ReadHdrImage(const std::string& path) {
  if (absl::Status file = CheckReadableRegularFile(path); !file.ok()) {
    return Unreadable(path, std::string(file.message()));
  }
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  // No reader exists after a failed open, so the message comes from the library's global error,
  // not from in->geterror().
  if (!in)
    return Unreadable(path, absl::StrCat("cannot read as an image (", OIIO::geterror(), ")"));
  const OIIO::ImageSpec& spec = in->spec();
  const OIIO::TypeDesc format = spec.format;
  // Tested on the stored type, because the read below converts to float and would hide integer
  // samples.
  if (format.basetype != OIIO::TypeDesc::HALF && format.basetype != OIIO::TypeDesc::FLOAT &&
      format.basetype != OIIO::TypeDesc::DOUBLE) {
    return Unreadable(path, absl::StrCat("samples are ", format.c_str(),
                                         "; an HDR image stores linear floating-point samples"));
  }
  if (spec.nchannels < 3) {
    return Unreadable(path, absl::StrCat(spec.nchannels, " channel(s); RGB needed"));
  }
  if (spec.width <= 0 || spec.height <= 0 || spec.width > kMaxHdrSide ||
      spec.height > kMaxHdrSide) {
    return Unreadable(path, absl::StrCat("unsupported size ", spec.width, " x ", spec.height));
  }
  if (PfmReaderWouldCutPixels(*in)) {
    return Unreadable(
        path,
        absl::StrCat("too large for the PFM reader: ", spec.width, " x ", spec.height, " with ",
                     spec.nchannels, " channels is more than the 2 GiB of pixel data it reads"));
  }
  InterleavedImageF image(spec.width, spec.height, 3);
  // The size_t cast comes first so that the product is not computed in int.
  std::vector<float> pixels(size_t(spec.width) * spec.height * 3);
  // Whatever the header left on the reader is cleared first, so that only the pixels' own damage
  // counts: a reader may report damage and still succeed (a truncated float TIFF comes back with
  // its missing strips black), so a message it left fails the read too.
  in->geterror();
  // chend is exclusive: the first three channels are taken by position, and any further ones, such
  // as alpha, are dropped.
  if (!in->read_image(/*subimage=*/0, /*miplevel=*/0, /*chbegin=*/0, /*chend=*/3,
                      OIIO::TypeDesc::FLOAT, pixels.data()) ||
      in->has_error()) {
    return Unreadable(path, absl::StrCat("cannot read the pixels (", in->geterror(), ")"));
  }
  for (int y = 0; y < spec.height; ++y) {
    for (int x = 0; x < spec.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const float v = pixels[(size_t(y) * spec.width + x) * 3 + c];
        // Must precede the clamp: std::max(v, 0.0f) returns a NaN v unchanged.
        if (!std::isfinite(v)) {
          return Unreadable(path, absl::StrCat("a non-finite sample at (", x, ", ", y, ")"));
        }
        image(x, y, c) = std::max(v, 0.0f);
      }
    }
  }
  return image;
}

}  // namespace kelp::sim
