/*
 * Builds a whole PNG in memory without compressing it. EncodePng gathers the filtered rows, wraps
 * them in a zlib stream of stored blocks and hands the result to AppendChunk, which frames each
 * chunk with its length and CRC.
 */
#include "image/png.h"

#include <array>
#include <cstdint>

namespace kelp {
namespace {

// Covers the bytes from `begin` to the end of the string, so a chunk can be summed in place inside
// the growing output. The table is built once, on the first call.
uint32_t Crc32(const std::string& bytes, size_t begin) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t;
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (size_t i = begin; i < bytes.size(); ++i) {
    c = table[(c ^ static_cast<uint8_t>(bytes[i])) & 0xff] ^ (c >> 8);
  }
  return c ^ 0xffffffffu;
}

void Append32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

void AppendChunk(std::string* out, const char* type, const std::string& data) {
  Append32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length field, because the CRC covers the chunk type and data but not the
  // length.
  const size_t start = out->size();
  out->append(type, 4);
  out->append(data);
  Append32(out, Crc32(*out, start));
}

}  // namespace

std::string EncodePng(InterleavedReadViewU8 rgb) {
  const int w = rgb.width(), h = rgb.height();
  std::string raw;  // Filter byte 0, then the row's samples.
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) raw.push_back(static_cast<char>(rgb(x, y, c)));
    }
  }
  // A zlib stream of stored blocks, with its Adler-32.
  std::string zlib = {0x78, 0x01};
  // A stored block's 16-bit length allows at most 65535 bytes; 70000 bytes become blocks of 65535
  // and 4465. The test for `pos == 0` emits one final block even when there are no rows.
  for (size_t pos = 0; pos == 0 || pos < raw.size(); pos += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    zlib.push_back(pos + n >= raw.size() ? 1 : 0);
    // The length goes low byte first, followed by its complement: 7 is written as 07 00 f8 ff.
    zlib.push_back(static_cast<char>(n & 0xff));
    zlib.push_back(static_cast<char>(n >> 8));
    zlib.push_back(static_cast<char>(~n & 0xff));
    zlib.push_back(static_cast<char>((~n >> 8) & 0xff));
    zlib.append(raw, pos, n);
  }
  // The checksum runs over the uncompressed rows, not over the block headers.
  uint32_t a = 1, b = 0;
  for (char ch : raw) {
    a = (a + static_cast<uint8_t>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  Append32(&zlib, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Append32(&header, static_cast<uint32_t>(w));
  Append32(&header, static_cast<uint32_t>(h));
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  AppendChunk(&png, "IHDR", header);
  AppendChunk(&png, "IDAT", zlib);
  AppendChunk(&png, "IEND", "");
  return png;
}

}  // namespace kelp
