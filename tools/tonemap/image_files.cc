#include "tools/tonemap/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file_write.h"
#include "gpu/gles/half_float.h"
#include "tools/camera_sim/hdr_file.h"

namespace tarn::tonemap {
namespace {

namespace OIIO = OIIO_NAMESPACE;

// Goes by the stored sample type, not by a colour-space tag. 16-bit integers pass only in a TIFF,
// so a 16-bit PNG is refused although its samples have the same type.
bool IsLinearHdr(const OIIO::ImageSpec& spec, const std::string& format) {
  const OIIO::TypeDesc type = spec.format;
  if (type == OIIO::TypeDesc::FLOAT || type == OIIO::TypeDesc::HALF ||
      type == OIIO::TypeDesc::DOUBLE) {
    return true;
  }
  return format == "tiff" && type == OIIO::TypeDesc::UINT16;
}

// The sRGB encoding of a linear value clipped to [0, 1].
float EncodeSrgb(float linear) {
  const float v = std::clamp(linear, 0.0f, 1.0f);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

// Display code values of every half float, so that encoding a frame is one lookup per sample
// (NaN bits, which the GPU never writes, land at 0 through the clamp).
template <typename T>
const std::vector<T>& SrgbTable() {
  // Built on the first call for each T and never freed, so the returned reference stays valid
  // until the process ends.
  static const std::vector<T>* const table = [] {
    auto* t = new std::vector<T>(65536);
    constexpr float kMax = std::numeric_limits<T>::max();
    // The index is the half's raw bit pattern, so 65536 entries cover every input and a lookup
    // needs no range check. For example 0x3800 is 0.5, which encodes to about 0.7354 and is stored
    // as 188 in the 8-bit table.
    for (uint32_t h = 0; h < 65536; ++h) {
      const float v = kelp::gles::HalfToFloat(static_cast<uint16_t>(h));
      (*t)[h] = static_cast<T>(std::lround(kMax * EncodeSrgb(std::isnan(v) ? 0.0f : v)));
    }
    return t;
  }();
  return *table;
}

// Uses the half bits directly as table indices; `rgba` must hold four samples for each pixel.
template <typename T>
std::vector<T> EncodeRgb(const HalfRgbaImage& image) {
  const std::vector<T>& table = SrgbTable<T>();
  const size_t n = static_cast<size_t>(image.width) * image.height;
  std::vector<T> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = table[image.rgba[4 * i + c]];
  }
  return rgb;
}

// Copies the bits without converting them, so values above 1 survive; the result has to be written
// as HALF, not as 16-bit integers.
std::vector<uint16_t> HalfRgb(const HalfRgbaImage& image) {
  const size_t n = static_cast<size_t>(image.width) * image.height;
  std::vector<uint16_t> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = image.rgba[4 * i + c];
  }
  return rgb;
}

std::vector<float> FloatRgb(const HalfRgbaImage& image) {
  const size_t n = static_cast<size_t>(image.width) * image.height;
  std::vector<float> rgb(3 * n);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = kelp::gles::HalfToFloat(image.rgba[4 * i + c]);
  }
  return rgb;
}

// The file that the PNG and JPEG writers write through. OpenImageIO's writers of those two types
// lose the errors of writing: on a full disk the PNG writer succeeds with a cut file, and the JPEG
// writer, which encodes into memory and writes the whole at its close, drops a failed write. So
// their bytes go straight to the file here, and the first error is kept for `Close`.
class CheckedFile final : public OIIO::Filesystem::IOProxy {
 public:
  // Creates or truncates `path`; `opened()` says whether that could be done, `Close` why not.
  explicit CheckedFile(const std::string& path)
      : IOProxy(path, Write),
        fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
        error_(fd_ < 0 ? errno : 0) {}
  ~CheckedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  const char* proxytype() const override { return "checked file"; }
  bool opened() const override { return fd_ >= 0; }
  // Both formats are written front to back, so a pipe or a device takes them as well as a file.
  bool seek(int64_t offset) override { return offset == m_pos; }

  size_t write(const void* data, size_t size) override {
    if (error_ == 0) error_ = kelp::file::WriteAll(fd_, data, size);
    const size_t done = error_ == 0 ? size : 0;
    m_pos += static_cast<int64_t>(done);
    return done;
  }

  // Closes the file; an error of opening, writing or closing it, the first there was.
  absl::Status Close() {
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0 ? absl::OkStatus() : absl::InternalError(std::strerror(error_));
  }

 private:
  int fd_;
  int error_;
};

absl::Status WritePixels(const std::string& path, OutputType type, OIIO::ImageSpec spec,
                         const void* pixels) {
  // The writer of the type the path's extension named, which OpenImageIO's own reading of the
  // path would not find for a name such as ".png".
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(Extension(type));
  if (out == nullptr) return absl::InternalError(OIIO::geterror());
  // Whether the path was there before this call made anything of it.
  struct stat st;
  const bool existed = lstat(path.c_str(), &st) == 0;
  std::unique_ptr<CheckedFile> file;
  if (type == OutputType::kPng || type == OutputType::kJpeg) {
    file = std::make_unique<CheckedFile>(path);
    if (!file->opened())
      return absl::InternalError(absl::StrCat("cannot open: ", file->Close().message()));
    if (!out->set_ioproxy(file.get())) {
      file.reset();
      std::remove(path.c_str());
      return absl::InternalError(out->geterror());
    }
  }
  const bool opened = out->open(path, spec);
  const bool written = opened && out->write_image(spec.format, pixels) && out->close();
  const std::string reason = written ? "" : out->geterror();
  out.reset();
  absl::Status status =
      written ? absl::OkStatus()
              : absl::InternalError(reason.empty() ? "the image writer failed" : reason);
  // The file's own error says more than what the writer made of it.
  if (file != nullptr) {
    absl::Status closed = file->Close();
    if (!closed.ok()) status = std::move(closed);
  }
  // Only what this call made or wrote into goes: a file that could not be opened (read-only, or a
  // folder of that name) stays as it was.
  if (!status.ok() && (file != nullptr || opened || !existed)) std::remove(path.c_str());
  return status;
}

// How an orientation (the TIFF and Exif codes 1 to 8) shows the stored image: transposed when the
// stored first row is shown as a column, then mirrored left to right and top to bottom as the
// stored first row and column land on the right and at the bottom.
struct Turn {
  bool transpose, mirror_x, mirror_y;
};
constexpr Turn kTurns[9] = {
    {},                     // (no orientation 0)
    {false, false, false},  // 1: first row at the top, first column at the left
    {false, true, false},   // 2: top, right
    {false, true, true},    // 3: bottom, right
    {false, false, true},   // 4: bottom, left (a Radiance file stored bottom row first)
    {true, false, false},   // 5: first row at the left, first column at the top
    {true, true, false},    // 6: right, top (a camera turned a quarter clockwise)
    {true, true, true},     // 7: right, bottom
    {true, false, true},    // 8: left, bottom
};

// The image as it is meant to be seen, when the file says its pixels are stored otherwise.
// (OpenImageIO's own reorient, as Debian ships it, turns orientations 5 and 7 the other way
// round from the definitions above, so the turn is made here.)
HdrImage Reoriented(HdrImage image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const Turn turn = kTurns[orientation];
  HdrImage shown;
  shown.width = turn.transpose ? image.height : image.width;
  shown.height = turn.transpose ? image.width : image.height;
  shown.rgb.resize(image.rgb.size());
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const int u = turn.mirror_x ? shown.width - 1 - x : x;
      const int v = turn.mirror_y ? shown.height - 1 - y : y;
      const size_t from = size_t{1} * (turn.transpose ? u * image.width + v : v * image.width + u);
      std::copy_n(&image.rgb[3 * from], 3, &shown.rgb[3 * (size_t{1} * y * shown.width + x)]);
    }
  }
  return shown;
}

}  // namespace

absl::StatusOr<HdrImage> ReadHdrImage(const std::string& path, int max_side) {
  if (absl::Status file = kelp::sim::CheckReadableRegularFile(path); !file.ok()) return file;
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  if (in == nullptr) {
    return absl::DataLossError(absl::StrCat("not a readable image (", OIIO::geterror(), ")"));
  }
  const OIIO::ImageSpec& spec = in->spec();
  const std::string format = in->format_name();
  if (!IsLinearHdr(spec, format) || spec.deep) {
    return absl::InvalidArgumentError(absl::StrCat(
        "unsupported format: ", format, " with ", spec.deep ? "deep" : spec.format.c_str(),
        " samples (expects linear HDR: OpenEXR, Radiance .hdr, PFM, float or 16-bit TIFF)"));
  }
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0) {
    return absl::DataLossError("the image has no pixels");
  }
  if (std::max(spec.width, spec.height) > max_side) {
    return absl::OutOfRangeError(
        absl::StrFormat("too large: %dx%d, the GPU takes at most %d pixels a side", spec.width,
                        spec.height, max_side));
  }
  if (kelp::sim::PfmReaderWouldCutPixels(*in)) {
    return absl::OutOfRangeError(absl::StrFormat(
        "too large for the PFM reader: %dx%d with %d channels is %.1f GiB of pixel data, it "
        "reads at most 2 GiB",
        spec.width, spec.height, spec.nchannels, spec.image_bytes() / double{1 << 30}));
  }
  HdrImage image;
  image.width = spec.width;
  image.height = spec.height;
  image.rgb.resize(image.num_pixels() * 3);
  const int channels = std::min(spec.nchannels, 3);
  // Channels land at a 3-float pixel stride; grey is copied to G and B afterwards. Whatever the
  // header left on the reader is cleared first, so that only the pixels' own damage counts below.
  in->geterror();
  const bool read =
      in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, image.rgb.data(), 3 * sizeof(float));
  // A reader may report damage and still succeed (a truncated float TIFF comes back with its
  // missing strips black), so a message it left fails the read too.
  if (!read || in->has_error()) {
    const std::string reason = in->geterror();
    return absl::DataLossError(
        absl::StrCat("corrupt or truncated (",
                     reason.empty() ? "the pixel data could not be read in full" : reason, ")"));
  }
  if (channels < 3) {
    for (size_t i = 0; i < image.num_pixels(); ++i) {
      image.rgb[3 * i + 1] = image.rgb[3 * i + 2] = image.rgb[3 * i];
    }
  }
  int orientation = spec.get_int_attribute("Orientation", 1);
  // OpenImageIO's Radiance reader gives "+X M +Y N" (columns left to right, each from the bottom
  // up: orientation 8) as 6, and "-X M -Y N" (columns right to left, each from the top down: 6) as
  // 8; the other six resolution lines come as they should.
  if (format == "hdr" && (orientation == 6 || orientation == 8)) orientation = 14 - orientation;
  return Reoriented(std::move(image), orientation);
}

// Takes two passes, since the largest finite sample is known only after the whole image is seen.
// {NaN, -1, 2, +Inf} becomes {0, 0, 2, 2}, with one sample counted for each kind.
ReplacedSamples ReplaceInvalidSamples(HdrImage* image) {
  ReplacedSamples replaced;
  float largest = 0.0f;
  for (float& v : image->rgb) {
    // NaN compares false with everything, so without this first test it would fall through to the
    // branch for finite samples.
    if (std::isnan(v)) {
      v = 0.0f;
      ++replaced.nan;
    } else if (v < 0.0f) {
      v = 0.0f;
      ++replaced.negative;
    } else if (v == std::numeric_limits<float>::infinity()) {
      ++replaced.infinite;
    } else {
      largest = std::max(largest, v);
    }
  }
  if (replaced.infinite > 0) {
    for (float& v : image->rgb) {
      if (v == std::numeric_limits<float>::infinity()) v = largest;
    }
  }
  return replaced;
}

absl::Status WriteImage(const std::string& path, OutputType type, const HalfRgbaImage& image,
                        const WriteOptions& options) {
  switch (type) {
    case OutputType::kPng:
    case OutputType::kJpeg: {
      const bool wide = type == OutputType::kPng && options.png_bits == 16;
      OIIO::ImageSpec spec(image.width, image.height, 3,
                           wide ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
      spec.attribute("oiio:ColorSpace", "sRGB");
      if (type == OutputType::kJpeg) {
        spec.attribute("Compression", absl::StrCat("jpeg:", options.jpeg_quality));
      }
      return wide ? WritePixels(path, type, spec, EncodeRgb<uint16_t>(image).data())
                  : WritePixels(path, type, spec, EncodeRgb<uint8_t>(image).data());
    }
    case OutputType::kTiff: {
      OIIO::ImageSpec spec(image.width, image.height, 3, OIIO::TypeDesc::FLOAT);
      spec.attribute("oiio:ColorSpace", "Linear");
      return WritePixels(path, type, spec, FloatRgb(image).data());
    }
    case OutputType::kExr: {
      OIIO::ImageSpec spec(image.width, image.height, 3, OIIO::TypeDesc::HALF);
      spec.attribute("oiio:ColorSpace", "Linear");
      return WritePixels(path, type, spec, HalfRgb(image).data());
    }
  }
  return absl::InternalError("unknown output type");
}

}  // namespace tarn::tonemap
