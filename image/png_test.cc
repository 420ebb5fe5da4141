#include "image/png.h"

#include <string>

#include "gtest/gtest.h"

namespace kelp {
namespace {

TEST(PngTest, WritesAWellFormedFile) {
  InterleavedImageU8 image(2, 1, 3);
  const uint8_t pixels[] = {255, 0, 0, 0, 0, 255};
  for (int i = 0; i < 6; ++i) image(i / 3, 0, i % 3) = pixels[i];
  const std::string png = EncodePng(image);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // IEND with its fixed CRC closes the file.
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\x00\x00\x00\x00IEND\xae\x42\x60\x82", 12));
  // Stored deflate block: final, 7 bytes (filter byte and two pixels), then the samples.
  const size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  EXPECT_EQ(png.substr(idat + 4, 7), std::string("\x78\x01\x01\x07\x00\xf8\xff", 7));
  EXPECT_EQ(png.substr(idat + 11, 7), std::string("\x00\xff\x00\x00\x00\x00\xff", 7));
}

}  // namespace
}  // namespace kelp
