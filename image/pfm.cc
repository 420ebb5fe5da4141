/*
 * Converts colour PFM maps between a byte string and an interleaved float image. Decoding reads
 * four header tokens through one shared position, checks the announced size against the bytes that
 * remain, and only then allocates and copies. Encoding writes samples in the host's byte order and
 * records that order in the sign of the scale, which decoding compares with its own host. Both
 * directions reverse the rows.
 */
#include "image/pfm.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/file.h"

namespace kelp {
namespace {

// The next whitespace-delimited header token; advances `pos` past one whitespace character.
bool NextToken(absl::string_view bytes, size_t* pos, absl::string_view* token) {
  while (*pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[*pos]))) ++*pos;
  const size_t start = *pos;
  while (*pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[*pos]))) ++*pos;
  // A token that runs to the end of the input is refused too, as a header token must be followed
  // by whitespace.
  if (start == *pos || *pos >= bytes.size()) return false;
  *token = bytes.substr(start, *pos - start);
  // Only one separator is skipped: sample bytes follow the scale directly, and a first byte of
  // 0x20 would otherwise be taken for a space.
  ++*pos;
  return true;
}

bool HostIsLittleEndian() {
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

}  // namespace

absl::StatusOr<InterleavedImageF> DecodePfm(absl::string_view bytes) {
  size_t pos = 0;
  absl::string_view magic, width_text, height_text, scale_text;
  int width, height;
  float scale;
  if (!NextToken(bytes, &pos, &magic) || magic != "PF") {
    return absl::InvalidArgumentError("not a colour PFM (no \"PF\" header)");
  }
  if (!NextToken(bytes, &pos, &width_text) || !NextToken(bytes, &pos, &height_text) ||
      !NextToken(bytes, &pos, &scale_text) || !absl::SimpleAtoi(width_text, &width) ||
      !absl::SimpleAtoi(height_text, &height) || !absl::SimpleAtof(scale_text, &scale) ||
      width <= 0 || height <= 0 || scale == 0) {
    return absl::InvalidArgumentError("malformed PFM header");
  }
  const int64_t samples = int64_t{3} * width * height;
  // The byte count must match exactly, so both truncated data and trailing bytes are errors.
  if (samples > std::numeric_limits<int32_t>::max() ||
      static_cast<int64_t>(bytes.size() - pos) != samples * 4) {
    return absl::InvalidArgumentError(
        absl::StrCat("PFM data of ", bytes.size() - pos, " bytes for ", width, "x", height));
  }
  // A negative scale means little-endian data. On a little-endian host -1.0 gives no swap and 1.0
  // gives a swap; the magnitude is not applied to the samples.
  const bool swap = (scale < 0) != HostIsLittleEndian();
  InterleavedImageF image(width, height, 3);
  const char* data = bytes.data() + pos;
  for (int row = 0; row < height; ++row) {
    // Stored bottom row first.
    float* out = image.row(height - 1 - row);
    for (int i = 0; i < 3 * width; ++i, data += 4) {
      uint8_t b[4];
      // Copied bytewise because the samples follow a text header of arbitrary length and may be
      // unaligned.
      std::memcpy(b, data, 4);
      if (swap) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
      std::memcpy(&out[i], b, 4);
    }
  }
  return image;
}

absl::StatusOr<InterleavedImageF> ReadPfm(const std::string& path) {
  absl::StatusOr<std::string> bytes = LoadFileToString(path);
  if (!bytes.ok()) return bytes.status();
  return DecodePfm(*bytes);
}

std::string EncodePfm(InterleavedReadViewF image) {
  std::string bytes = absl::StrCat("PF\n", image.width(), " ", image.height(), "\n",
                                   HostIsLittleEndian() ? "-1.0" : "1.0", "\n");
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int x = 0; x < image.width(); ++x) {
      // Reads channels 0 to 2 whatever the view holds, so callers must pass at least three
      // channels.
      for (int c = 0; c < 3; ++c) {
        const float v = image(x, y, c);
        bytes.append(reinterpret_cast<const char*>(&v), 4);
      }
    }
  }
  return bytes;
}

}  // namespace kelp
