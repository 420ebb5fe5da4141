#include "image_raw/packed_raw10.h"

#include <tmmintrin.h>

#include <cstring>

namespace kelp {
namespace {

inline uint16_t Pixel(const uint8_t* group, int k) {
  return static_cast<uint16_t>((group[k] << 2) | ((group[4] >> (2 * k)) & 3));
}

void Store4(uint64_t four, uint16_t* out) { std::memcpy(out, &four, sizeof four); }

// Eight pixels (two groups) per step with byte shuffles. Lane i takes its high byte from
// in[kHigh[i]] and its two low bits from in[kLow[i]], moved down by multiplying by kScale[i] and
// shifting right by 6 (x * 2^(6 - 2k) >> 6 is x >> 2k). The lane order decides the output layout.
struct Raw10Lanes {
  __m128i high;
  __m128i low;
  __m128i scale;
};

__attribute__((target("ssse3"))) Raw10Lanes MakeLanes(const int (&pixel)[8]) {
  alignas(16) int8_t high[16], low[16];
  alignas(16) int16_t scale[8];
  for (int i = 0; i < 8; ++i) {
    const int group = pixel[i] / 4, k = pixel[i] % 4;
    high[2 * i] = static_cast<int8_t>(5 * group + k);
    low[2 * i] = static_cast<int8_t>(5 * group + 4);
    high[2 * i + 1] = low[2 * i + 1] = -1;  // Zero high byte.
    scale[i] = static_cast<int16_t>(64 >> (2 * k));
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(high)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(low)),
          _mm_load_si128(reinterpret_cast<const __m128i*>(scale))};
}

// Reads 16 bytes at `in`, of which the first 10 are the two groups.
__attribute__((target("ssse3"))) __m128i Unpack8(const uint8_t* in, const Raw10Lanes& lanes) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_slli_epi16(_mm_shuffle_epi8(bytes, lanes.high), 2);
  const __m128i low = _mm_and_si128(
      _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(bytes, lanes.low), lanes.scale), 6),
      _mm_set1_epi16(3));
  return _mm_or_si128(high, low);
}

// Whether the 16-byte read for the pixels from x on stays within the groups of pixels below x1.
bool CanReadVector(int x, int x1) { return (x >> 2) * 5 + 16 <= ((x1 - 1) >> 2) * 5 + 5; }

}  // namespace

void Unpack32xRaw10(const uint8_t* in, uint16_t* out) {
  for (int g = 0; g < 8; ++g) Store4(Unpack4xRaw10(in + 5 * g), out + 4 * g);
}

// The row unpackers use SSSE3 byte shuffles, which every processor that runs the generated
// kernels (built for SSE4.1) has.
__attribute__((target("ssse3"))) void UnpackRaw10Row(const uint8_t* in, int x0, int x1,
                                                     uint16_t* out, int prefetch_row_stride) {
  if (prefetch_row_stride != 0) __builtin_prefetch(in + prefetch_row_stride + (x0 / 4) * 5);
  int x = x0;
  // The rest of a partial leading group.
  while (x < x1 && (x & 3) != 0) {
    *out++ = Pixel(in + (x >> 2) * 5, x & 3);
    ++x;
  }
  static const Raw10Lanes kInOrder = MakeLanes({0, 1, 2, 3, 4, 5, 6, 7});
  for (; x + 8 <= x1 && CanReadVector(x, x1); x += 8, out += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Unpack8(in + (x >> 2) * 5, kInOrder));
  }
  for (; x + 4 <= x1; x += 4, out += 4) Store4(Unpack4xRaw10(in + (x >> 2) * 5), out);
  for (; x < x1; ++x) *out++ = Pixel(in + (x >> 2) * 5, x & 3);
}

__attribute__((target("ssse3"))) void UnpackRaw10Row(const uint8_t* in, int x0, int x1,
                                                     uint16_t* out_even, uint16_t* out_odd,
                                                     int prefetch_row_stride) {
  if (prefetch_row_stride != 0) __builtin_prefetch(in + prefetch_row_stride + (x0 / 4) * 5);
  auto put = [&](int x, uint16_t v) {
    if ((x & 1) == 0) {
      *out_even++ = v;
    } else {
      *out_odd++ = v;
    }
  };
  int x = x0;
  while (x < x1 && (x & 3) != 0) {
    put(x, Pixel(in + (x >> 2) * 5, x & 3));
    ++x;
  }
  // Even pixels to the low half of the vector, odd ones to the high half.
  static const Raw10Lanes kEvenOdd = MakeLanes({0, 2, 4, 6, 1, 3, 5, 7});
  for (; x + 8 <= x1 && CanReadVector(x, x1); x += 8, out_even += 4, out_odd += 4) {
    const __m128i v = Unpack8(in + (x >> 2) * 5, kEvenOdd);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_even), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out_odd), _mm_unpackhi_epi64(v, v));
  }
  // Whole groups: pixels 0 and 2 are even, 1 and 3 odd. Each pair is built as one 32-bit word
  // (first pixel in the low half, as the samples lie in memory) from the four high bytes.
  for (; x + 4 <= x1; x += 4, out_even += 2, out_odd += 2) {
    const uint8_t* g = in + (x >> 2) * 5;
    uint32_t high;
    std::memcpy(&high, g, sizeof high);
    const uint32_t low = g[4];
    const uint32_t even = ((high & 0x00ff00ffu) << 2) | (low & 3) | ((low & 0x30) << 12);
    const uint32_t odd =
        (((high >> 8) & 0x00ff00ffu) << 2) | ((low >> 2) & 3) | ((low & 0xc0) << 10);
    std::memcpy(out_even, &even, sizeof even);
    std::memcpy(out_odd, &odd, sizeof odd);
  }
  for (; x < x1; ++x) put(x, Pixel(in + (x >> 2) * 5, x & 3));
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
