/*
 * Tests RAW10 unpacking, Bayer mirroring, cropping and the quad tile kernel against values worked
 * out in plain scalar code. Samples come from a seeded generator and go through Pack, so each
 * unpacking test knows what must come back. The tile test's scalar model itself calls
 * MirrorBayerImage, which a separate test pins to literal results.
 */
#include "image_raw/raw.h"

#include <random>
#include <string>
#include <vector>

#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/halide_utils.h"
#include "image_raw/packed_raw10.h"
#include "image_raw/unpack_raw_tile.h"

namespace kelp {
namespace {

// Packs samples (a multiple of 4 per row) as RAW10.
std::vector<uint8_t> Pack(const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes;
  // Samples 5, 0, 0, 3 become bytes 1, 0, 0, 0 and 193: the low bits 1 and 3 land at bits 0 and 6.
  // Bits above the tenth would be lost.
  for (size_t i = 0; i < samples.size(); i += 4) {
    uint8_t low = 0;
    for (int k = 0; k < 4; ++k) {
      bytes.push_back(static_cast<uint8_t>(samples[i + k] >> 2));
      low |= static_cast<uint8_t>((samples[i + k] & 3) << (2 * k));
    }
    bytes.push_back(low);
  }
  return bytes;
}

std::vector<uint16_t> RandomSamples(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(n);
  for (uint16_t& s : v) s = static_cast<uint16_t>(rng() & 1023);
  return v;
}

TEST(PackedRaw10Test, UnpackRowMatchesEveryRange) {
  const std::vector<uint16_t> samples = RandomSamples(200, 1);
  const std::vector<uint8_t> packed = Pack(samples);
  EXPECT_EQ(Unpack4xRaw10(packed.data()) & 0xffff, samples[0]);
  EXPECT_EQ(Unpack4xRaw10(packed.data()) >> 48, samples[3]);
  // The ranges cover a single pixel, a group boundary crossed without a whole group (3 to 7),
  // partial groups at both ends, aligned ends and an empty range.
  const int ranges[][2] = {{0, 200}, {1, 2}, {3, 7}, {1, 199}, {5, 133}, {64, 128}, {7, 7}};
  for (const auto& r : ranges) {
    // 0xbeef exceeds 10 bits, so no unpacked sample can equal it; the spare elements leave a guard
    // even after 200 samples.
    std::vector<uint16_t> out(202, 0xbeef);
    UnpackRaw10Row(packed.data(), r[0], r[1], out.data(), 0);
    for (int x = r[0]; x < r[1]; ++x) ASSERT_EQ(out[x - r[0]], samples[x]) << x;
    EXPECT_EQ(out[r[1] - r[0]], 0xbeef) << "wrote past the range " << r[0] << ".." << r[1];

    std::vector<uint16_t> even(101, 0xbeef), odd(101, 0xbeef);
    UnpackRaw10Row(packed.data(), r[0], r[1], even.data(), odd.data(), 0);
    int e = 0, o = 0;
    for (int x = r[0]; x < r[1]; ++x) {
      // Parity is that of the pixel's column, not of its offset in the range: starting at 1, the
      // first sample goes to odd[0].
      ASSERT_EQ(x % 2 == 0 ? even[e++] : odd[o++], samples[x]) << x;
    }
  }
}

TEST(PackedRaw10Test, MirrorKeepsBayerPhase) {
  // Columns 0 to 9 form quads 0 to 4. Column -1 is the odd one of quad -1, which reflects to quad
  // 0, giving 1 rather than 0.
  EXPECT_EQ(MirrorBayerImage(-1, 0, 9), 1);
  EXPECT_EQ(MirrorBayerImage(-2, 0, 9), 0);
  EXPECT_EQ(MirrorBayerImage(10, 0, 9), 8);
  EXPECT_EQ(MirrorBayerImage(11, 0, 9), 9);
  EXPECT_EQ(MirrorBayerImage(5, 0, 9), 5);
  EXPECT_EQ(MirrorBayerImage(-4, 0, 9), 2);
  EXPECT_EQ(MirrorBayerImage(25, 0, 9), 5);  // Reflection is periodic: quad 12 maps to quad 2.
}

TEST(RawViewTest, PackedViewShapeAndCrops) {
  std::vector<uint8_t> bytes(5000 * 3000);
  const GrayReadViewU8 packed(bytes.data(), 5000, 3000);
  RawReadView raw{PackedReadViewRaw10(packed)};
  EXPECT_EQ(raw.width(), 4000);
  EXPECT_EQ(raw.height(), 3000);
  EXPECT_EQ(raw.layout(), RawBufferLayout::kRaw10);
  EXPECT_EQ(raw.channels(), 1);

  PackedReadViewRaw10 a(packed);
  // Columns round to 0 and 12, rows to 0 and 8; 12 pixels take 15 bytes, and the base stays put
  // because both starts round to 0.
  ASSERT_TRUE(a.FastCrop(1, 1, 13, 9));
  EXPECT_EQ(a.packed_read_view().base(), bytes.data());
  EXPECT_EQ(a.packed_read_view().width(), 15);
  EXPECT_EQ(a.width(), 12);
  EXPECT_EQ(a.height(), 8);

  PackedReadViewRaw10 b(packed);
  kelp::CaptureStderr();
  // 4003 rounds to 4004, past the view, while 4001 below rounds back to 4000 and is accepted.
  EXPECT_FALSE(b.FastCrop(0, 0, 4003, 10));
  EXPECT_THAT(kelp::GetCapturedStderr(), ::testing::HasSubstr("Illegal FastCrop coordinates."));
  EXPECT_EQ(b.width(), 4000);
  EXPECT_TRUE(b.FastCrop(0, 0, 4001, 10));
  EXPECT_EQ(b.width(), 4000);
  EXPECT_EQ(b.height(), 10);

  kelp::CaptureStderr();
  PackedReadViewRaw10 c(packed);
  EXPECT_FALSE(c.FastCrop(-3, 0, 8, 2));  // x0 + 2 < 0
  EXPECT_FALSE(c.FastCrop(4, 6, 8, 7));   // rows round to an empty range
  kelp::GetCapturedStderr();
}

TEST(RawViewTest, UnpackedLayoutsAndEvenCrops) {
  RawImage rgb(InterleavedImageU16(8, 6, 3));
  EXPECT_EQ(rgb.layout(), RawBufferLayout::kRawRgb16);
  RawImage mosaic(InterleavedImageU16(8, 6, 1));
  EXPECT_EQ(mosaic.layout(), RawBufferLayout::kRaw16);
  EXPECT_EQ(RawReadView().layout(), RawBufferLayout::kRaw10);
  EXPECT_EQ(RawReadView().width(), 0);

  // Each sample encodes its position, so 20 at the cropped origin means column 0, row 2 of the
  // original.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x)
      mosaic.unpacked_write_view()(x, y) = static_cast<uint16_t>(x + 10 * y);
  }
  mosaic.FastCrop(-1, 3, 7, 9);  // -> [0, 6) x [2, 6)
  EXPECT_EQ(mosaic.width(), 6);
  EXPECT_EQ(mosaic.height(), 4);
  EXPECT_EQ(mosaic(0, 0), 20);
  uint16_t unused[8];
  EXPECT_EQ(mosaic.GetRow(1, 3, 1, unused)[0], 31);
}

TEST(RawViewTest, PackedRowsUnpackOnTheFly) {
  const std::vector<uint16_t> samples = RandomSamples(16 * 4, 3);
  std::vector<uint8_t> bytes = Pack(samples);
  RawReadView raw{PackedReadViewRaw10(GrayReadViewU8(bytes.data(), 20, 4))};
  uint16_t row[16];
  const uint16_t* got = raw.GetRow(2, 9, 3, row);
  EXPECT_EQ(got, row);
  for (int x = 2; x < 9; ++x) EXPECT_EQ(got[x - 2], samples[3 * 16 + x]);
  EXPECT_EQ(raw(5, 2), samples[2 * 16 + 5]);
}

// A scalar statement of the quad tile unpacker: pixel (x, y) of the tile read from its mirrored
// position (or 0 when zero-padding) when it lies outside the image.
uint16_t ExpectedQuadSample(const std::vector<uint16_t>& s, int w, int h, int qx, int qy, int ch,
                            bool zero_pad) {
  // Bit 0 of ch picks the column and bit 1 the row in the quad: channel 2 of quad (3, 1) is pixel
  // (6, 3).
  int x = 2 * qx + (ch & 1);
  int y = 2 * qy + (ch >> 1);
  if (x < 0 || x >= w || y < 0 || y >= h) {
    if (zero_pad) return 0;
    x = MirrorBayerImage(x, 0, w - 1);
    y = MirrorBayerImage(y, 0, h - 1);
  }
  return s[y * w + x];
}

TEST(UnpackRaw10TileTest, QuadTilesMirrorOrZeroPadBeyondTheImage) {
  constexpr int kWidth = 20;
  constexpr int kHeight = 6;
  const std::vector<uint16_t> samples = RandomSamples(kWidth * kHeight, 7);
  std::vector<uint8_t> bytes = Pack(samples);
  // 4 is no declared BoundaryCondition value; the kernel is expected to mirror for it too.
  for (int boundary : {int(BoundaryCondition::kMirrorImage), int(BoundaryCondition::kZeroPad), 4}) {
    // Quads 6..13 in x (pixels 12..27) and -1..3 in y reach past right, top and bottom.
    Halide::Runtime::Buffer<uint16_t> out(8, 5, 4);
    out.set_min(6, -1, 0);
    Halide::Runtime::Buffer<uint8_t> in(
        bytes.data(), std::vector<halide_dimension_t>{{0, 25, 1, 0}, {0, 6, 25, 0}});
    ASSERT_EQ(UnpackRaw10Tile(boundary, in, out), 0);
    const bool zero = boundary == int(BoundaryCondition::kZeroPad);
    for (int qy = -1; qy < 4; ++qy) {
      for (int qx = 6; qx < 14; ++qx) {
        for (int ch = 0; ch < 4; ++ch) {
          ASSERT_EQ(out(qx, qy, ch), ExpectedQuadSample(samples, kWidth, kHeight, qx, qy, ch, zero))
              << "boundary " << boundary << " quad " << qx << "," << qy << " ch " << ch;
        }
      }
    }
  }
}

TEST(UnpackRaw10TileTest, BoundsQueryAsksForWholeGroups) {
  // A null host pointer makes this a Halide bounds query: the kernel fills in the input region it
  // needs instead of reading pixels.
  halide_buffer_t in = {};
  halide_dimension_t in_dims[2] = {};
  in.dimensions = 2;
  in.dim = in_dims;
  in.type = halide_type_of<uint8_t>();
  Halide::Runtime::Buffer<uint16_t> out(8, 8, 4);
  out.set_min(8, 4, 0);
  ASSERT_EQ(UnpackRaw10Tile(1, &in, out), 0);
  // Quads 8 to 15 cover pixels 16 to 31, which are groups 4 to 7 and so bytes 20 to 39.
  EXPECT_EQ(in.dim[0].min, 20);
  EXPECT_EQ(in.dim[0].extent, 20);
  EXPECT_EQ(in.dim[1].min, 8);
  EXPECT_EQ(in.dim[1].extent, 16);
}

}  // namespace
}  // namespace kelp
