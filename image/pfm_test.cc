/*
 * Exercises the PFM codec through an encode and decode round trip, a hand-built big-endian file
 * and a set of malformed inputs. The expected header in the round trip is that of a little-endian
 * host.
 */
#include "image/pfm.h"

#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace kelp {
namespace {

TEST(PfmTest, RoundTripsAndKeepsRowOrder) {
  InterleavedImageF image(3, 2, 3);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      // Each sample gets its own value, so swapped rows, columns or channels would show; (2, 1, 2)
      // holds 122.25. The values are exact in binary, which allows comparison without a tolerance.
      for (int c = 0; c < 3; ++c) image(x, y, c) = 100.0f * y + 10.0f * x + c + 0.25f;
    }
  }
  const std::string bytes = EncodePfm(image);
  EXPECT_EQ(bytes.substr(0, 12), "PF\n3 2\n-1.0\n");
  // The first stored row is the bottom one.
  float first;
  std::memcpy(&first, bytes.data() + 12, 4);
  EXPECT_EQ(first, 100.25f);
  const auto decoded = DecodePfm(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ((*decoded)(x, y, c), image(x, y, c));
    }
  }
}

TEST(PfmTest, ReadsBigEndianData) {
  std::string bytes = "PF\n1 1\n1.0\n";
  for (const uint32_t bits : {0x3f800000u, 0x40000000u, 0xbf800000u}) {
    // Pushes the most significant byte first, matching the positive scale in the header.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(bits >> shift));
  }
  const auto decoded = DecodePfm(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ((*decoded)(0, 0, 0), 1.0f);
  EXPECT_EQ((*decoded)(0, 0, 1), 2.0f);
  EXPECT_EQ((*decoded)(0, 0, 2), -1.0f);
}

TEST(PfmTest, RefusesMalformedFiles) {
  // One pixel takes 3 * 4 = 12 bytes, so with this payload a 1 x 1 file can only fail on its
  // header. The payloads of 11 and 13 bytes test the size check from both sides.
  const std::string twelve(12, '\0');
  for (const std::string& bytes :
       {std::string(""), std::string("Pf\n1 1\n-1.0\n") + twelve, std::string("PF\n1\n"),
        std::string("PF\n0 1\n-1.0\n"), std::string("PF\n1 1\n0\n") + twelve,
        std::string("PF\n1 1\n-1.0\n") + std::string(11, '\0'),
        std::string("PF\n1 1\n-1.0\n") + std::string(13, '\0'),
        std::string("PF\n100000 100000\n-1.0\n") + twelve}) {
    EXPECT_FALSE(DecodePfm(bytes).ok()) << bytes.substr(0, 20);
  }
}

}  // namespace
}  // namespace kelp
