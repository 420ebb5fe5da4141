#include "image_raw/packed_raw10.h"

#include <cstring>

namespace kelp {
namespace {

inline uint16_t Pixel(const uint8_t* group, int k) {
  return static_cast<uint16_t>((group[k] << 2) | ((group[4] >> (2 * k)) & 3));
}

void Store4(uint64_t four, uint16_t* out) { std::memcpy(out, &four, sizeof four); }

}  // namespace

void Unpack32xRaw10(const uint8_t* in, uint16_t* out) {
  for (int g = 0; g < 8; ++g) Store4(Unpack4xRaw10(in + 5 * g), out + 4 * g);
}

void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t* out, int prefetch_row_stride) {
  if (prefetch_row_stride != 0) __builtin_prefetch(in + prefetch_row_stride + (x0 / 4) * 5);
  int x = x0;
  // The rest of a partial leading group.
  while (x < x1 && (x & 3) != 0) {
    *out++ = Pixel(in + (x >> 2) * 5, x & 3);
    ++x;
  }
  for (; x + 64 <= x1; x += 64, out += 64) {
    Unpack32xRaw10(in + (x >> 2) * 5, out);
    Unpack32xRaw10(in + (x >> 2) * 5 + 40, out + 32);
  }
  for (; x + 4 <= x1; x += 4, out += 4) Store4(Unpack4xRaw10(in + (x >> 2) * 5), out);
  for (; x < x1; ++x) *out++ = Pixel(in + (x >> 2) * 5, x & 3);
}

void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t* out_even, uint16_t* out_odd,
                    int prefetch_row_stride) {
  if (prefetch_row_stride != 0) __builtin_prefetch(in + prefetch_row_stride + (x0 / 4) * 5);
  for (int x = x0; x < x1; ++x) {
    const uint16_t v = Pixel(in + (x >> 2) * 5, x & 3);
    if ((x & 1) == 0) {
      *out_even++ = v;
    } else {
      *out_odd++ = v;
    }
  }
}

int MirrorBayerImage(int x, int min, int max) {
  const int q = x >> 1;
  const int q_min = min >> 1;
  const int n = ((max + 1) >> 1) - q_min;
  if (q >= q_min && q < q_min + n) return x;
  int r = (q - q_min) % (2 * n);
  if (r < 0) r += 2 * n;
  const int quad = r < n ? q_min + r : q_min + 2 * n - 1 - r;
  return quad * 2 + (x & 1);
}

}  // namespace kelp
