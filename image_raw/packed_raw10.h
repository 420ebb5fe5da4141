// MIPI CSI-2 RAW10: four 10-bit pixels in five bytes. Byte k (0..3) holds the 8 high bits of
// pixel k; byte 4 holds the 2 low bits of pixel k in bits 2k and 2k+1.
#pragma once

#include <cstdint>

namespace kelp {

// One 5-byte group as 4 samples, pixel 0 in the lowest 16 bits.
inline uint64_t Unpack4xRaw10(const uint8_t* in) {
  const uint64_t low = in[4];
  return ((uint64_t{in[0]} << 2) | (low & 3)) |
         (((uint64_t{in[1]} << 2) | ((low >> 2) & 3)) << 16) |
         (((uint64_t{in[2]} << 2) | ((low >> 4) & 3)) << 32) |
         (((uint64_t{in[3]} << 2) | ((low >> 6) & 3)) << 48);
}

// 40 bytes to 32 samples.
void Unpack32xRaw10(const uint8_t* in, uint16_t* out);

// Writes the samples of pixels [x0, x1) of the packed row starting at `in` to out[0], out[1], ...
// `prefetch_row_stride` only hints at the next row to prefetch (0 for none).
void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t* out, int prefetch_row_stride);

// As above, de-interleaving: even pixels to out_even, odd pixels to out_odd.
void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t* out_even, uint16_t* out_odd,
                    int prefetch_row_stride);

// Maps a coordinate outside [min, max] back inside at the granularity of 2x2 Bayer quads,
// reflecting about the edges (the edge quad repeats) and keeping the parity of x.
int MirrorBayerImage(int x, int min, int max);

}  // namespace kelp
