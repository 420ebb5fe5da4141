// Linear HDR images read from files through OpenImageIO: OpenEXR, Radiance HDR, float TIFF or
// PFM, whatever OpenImageIO reads with floating-point samples.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

#include "absl/status/statusor.h"
#include "image/image.h"

namespace kelp::sim {

// The largest side of an HDR image these tools read or make: far above any panorama or view they
// work with, and small enough that a mistyped size is refused before it asks for hundreds of
// gigabytes.
inline constexpr int kMaxHdrSide = 1 << 15;

// Whether `in` would read its image only in part and still succeed: OpenImageIO's PFM reader
// counts the bytes it reads in a signed 32-bit integer and returns the pixel data past 2 GiB (the
// top of the image) as zeros. Such a file is refused from its header, before its pixels are
// allocated, rather than read wrong.
bool PfmReaderWouldCutPixels(const OIIO::ImageInput& in);

// OK when `path` names a regular file this process may read; otherwise why not: NotFound ("no such
// file"), PermissionDenied (the system's reason), or InvalidArgument for a directory, a device or a
// pipe. Image files are read by trying one format reader after another, each from the start of
// the file, which only a regular file allows: on /dev/zero one of them seeks on for ever, a named
// pipe leaves the reader waiting, and a pipe whose bytes the first reader took is "not a known
// format" to the others.
absl::Status CheckReadableRegularFile(const std::string& path);

// The first three channels of the file's first image as linear RGB, negative samples clamped to 0
// (the slight undershoot of lossy compression). InvalidArgument, naming the file and the reason,
// for a file that cannot be read (CheckReadableRegularFile's reasons among them), integer samples
// (8- or 16-bit images are display-referred, not linear HDR), fewer than three channels, a side
// over kMaxHdrSide pixels, a PFM of more pixel data than its reader reads (2 GiB) or non-finite
// samples.
absl::StatusOr<InterleavedImageF> ReadHdrImage(const std::string& path);

}  // namespace kelp::sim
