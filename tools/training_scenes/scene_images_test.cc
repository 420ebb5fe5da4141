// The HDR images the training tools take: read through OpenImageIO, refused with the file and the
// reason when unusable, and cut into views.
#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/camera_sim/hdr_file.h"
#include "tools/camera_sim/panorama.h"
#include "tools/training_scenes/scene_views.h"

namespace kelp::training {
namespace {

using ::testing::HasSubstr;

// Writes a w x h image of `channels` channels whose pixel (x, y, c) is x + 10 y + 0.25 c (minus 1
// at the origin, to see the clamp of negative samples).
void WriteImage(const std::string& path, int w, int h, OIIO::TypeDesc format, int channels = 3) {
  // Widening `w` first makes the whole product a size_t. Samples are interleaved row by row, so in
  // a 6-wide, 3-channel image pixel (5, 3, 2) is at index (3 * 6 + 5) * 3 + 2 = 71 and holds 5 +
  // 30 + 0.5 = 35.5.
  std::vector<float> pixels(size_t(w) * h * channels);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c)
        pixels[(y * w + x) * channels + c] = x + 10 * y + 0.25f * c;
    }
  }
  // Has to follow the loops, which store 0 here.
  pixels[0] = -1;
  // The ASSERT macros return from the enclosing function, so this helper has to return void.
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << path;
  ASSERT_TRUE(out->open(path, OIIO::ImageSpec(w, h, channels, format))) << out->geterror();
  // FLOAT describes the buffer, not the file: OpenImageIO converts the samples to the format given
  // in the spec.
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

class SceneImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps runs that share the temporary directory apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("scene_images_test_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // `name` may contain a subfolder, as in "mixed/a.exr", which must exist before a file is written
  // there.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(SceneImagesTest, ReadsFloatingPointImagesAsLinearRgb) {
  // An alpha channel (the EXR's) is left out.
  for (auto [name, channels] : {std::pair{"a.exr", 4}, {"a.hdr", 3}, {"a.tif", 3}}) {
    SCOPED_TRACE(name);
    WriteImage(Path(name), 6, 4, OIIO::TypeDesc::FLOAT, channels);
    const auto image = sim::ReadHdrImage(Path(name));
    ASSERT_TRUE(image.ok()) << image.status();
    EXPECT_EQ(image->width(), 6);
    EXPECT_EQ(image->height(), 4);
    EXPECT_EQ((*image)(0, 0, 0), 0.0f);  // -1, clamped.
    // Radiance HDR keeps 8 bits of mantissa; the others are exact.
    EXPECT_NEAR((*image)(5, 3, 2), 35.5f, 0.2f);
    // Radiance HDR channels share the exponent of the largest one. Here that is 21.5, below 32, so
    // a step is 32 / 256 = 0.125; at 35.5 above it is 64 / 256 = 0.25. Both tolerances are smaller
    // than one step.
    EXPECT_NEAR((*image)(1, 2, 1), 21.25f, 0.1f);
  }
}

TEST_F(SceneImagesTest, UnusableInputIsRefusedWithTheFileAndTheReason) {
  // 8 x 4 has the 2:1 shape of a panorama; the 6 x 4 photo does not, so that one file serves both
  // as a valid photograph and as a refused panorama.
  WriteImage(Path("good.exr"), 8, 4, OIIO::TypeDesc::HALF);
  WriteImage(Path("photo.exr"), 6, 4, OIIO::TypeDesc::HALF);
  WriteImage(Path("display.png"), 8, 4, OIIO::TypeDesc::UINT8);
  WriteImage(Path("grey.exr"), 8, 4, OIIO::TypeDesc::HALF, 1);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(Path("broken.exr")) << "not an image";
  std::filesystem::create_directories(Path("empty"));
  std::ofstream(Path("empty/license.txt")) << "a folder with no image";
  // One usable and one unusable image: the bad one must fail the whole folder rather than be
  // skipped.
  std::filesystem::create_directories(Path("mixed"));
  WriteImage(Path("mixed/a.exr"), 8, 4, OIIO::TypeDesc::HALF);
  WriteImage(Path("mixed/b.tif"), 8, 4, OIIO::TypeDesc::UINT16);

  struct Case {
    std::vector<std::string> panoramas, photos;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {{Path("missing.exr")}, {}, "missing.exr: no such file"},
      {{Path("broken.exr")}, {}, "broken.exr: cannot read"},
      {{}, {Path("display.png")}, "display.png: samples are uint8"},
      {{}, {Path("grey.exr")}, "grey.exr: 1 channel(s)"},
      {{Path("photo.exr")}, {}, "photo.exr: 6 x 4 is not an equirectangular panorama"},
      {{Path("empty")}, {}, "empty: no HDR images"},
      {{Path("mixed")}, {}, "b.tif: samples are uint16"},
      {{}, {}, "no HDR images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Messages are matched by substring because the paths in them start with the random directory.
    const auto images = LoadSceneImages(c.panoramas, c.photos);
    ASSERT_FALSE(images.ok());
    EXPECT_THAT(std::string(images.status().message()), HasSubstr(c.reason));
  }

  // Results come in argument order, panoramas before photographs. Naming a.exr directly leaves its
  // unusable neighbour b.tif out.
  const auto images = LoadSceneImages({Path("good.exr")}, {Path("photo.exr"), Path("mixed/a.exr")});
  ASSERT_TRUE(images.ok()) << images.status();
  ASSERT_EQ(images->size(), 3u);
  EXPECT_EQ((*images)[0].name, "good");
  EXPECT_TRUE((*images)[0].equirectangular);
  EXPECT_EQ((*images)[1].name, "photo");
  EXPECT_FALSE((*images)[1].equirectangular);
}

TEST(SceneImageArgumentsTest, SplitsTheImagesFromTheOtherArguments) {
  std::vector<std::string> words = {"tool",      "--panorama", "a.exr", "out",
                                    "--photo=p", "--photo",    "q",     "12"};
  // These pointers refer to the strings' own storage, so `words` must stay alive and unchanged
  // while `argv` is in use.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::vector<std::string> positional, panoramas, photos;
  ASSERT_TRUE(
      SplitSceneImageArguments(argv.size(), argv.data(), &positional, &panoramas, &photos).ok());
  EXPECT_EQ(positional, (std::vector<std::string>{"out", "12"}));
  EXPECT_EQ(panoramas, (std::vector<std::string>{"a.exr"}));
  EXPECT_EQ(photos, (std::vector<std::string>{"p", "q"}));

  // A flag at the end with no path, an empty path after "=", and an unknown flag. Each list is
  // copied so that data() gives the mutable char* that argv needs.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"tool", "--panorama"}, {"tool", "--photo="}, {"tool", "--help"}}) {
    std::vector<char*> bad_argv;
    for (std::string& w : bad) bad_argv.push_back(w.data());
    positional.clear();
    EXPECT_FALSE(
        SplitSceneImageArguments(bad_argv.size(), bad_argv.data(), &positional, &panoramas, &photos)
            .ok())
        << bad.back();
  }
}

TEST(CroppedViewTest, TheWholeImageAtItsSizeIsItselfAndReductionsAverage) {
  InterleavedImageF photo(8, 6, 3);
  // With x below 10 and x + 10 y at most 57, all samples differ and the channels' ranges do not
  // overlap, so a swapped axis or channel shows up.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) photo(x, y, c) = x + 10 * y + 100 * c;
    }
  }
  // The arguments after the photo are the rectangle's x, y, width and height, then the output's
  // width and height.
  const InterleavedImageF same = sim::CroppedView(photo, 0, 0, 8, 6, 8, 6);
  const InterleavedImageF half = sim::CroppedView(photo, 0, 0, 8, 6, 4, 3);
  const InterleavedImageF corner = sim::CroppedView(photo, 2, 2, 4, 2, 4, 2);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_FLOAT_EQ(same(x, y, c), photo(x, y, c));
    }
    // The ramp is linear, so a block's mean equals its value at the centre: half(1, 2, 0) averages
    // 42, 43, 52 and 53 to 47.5.
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        // The mean of the 2 x 2 block: x and y at the block's centre.
        ASSERT_FLOAT_EQ(half(x, y, c), (2 * x + 0.5f) + 10 * (2 * y + 0.5f) + 100 * c);
      }
    }
    // Rectangle and output are the same size, so samples are only shifted: corner(3, 1, 0) is
    // photo(5, 3, 0) = 35.
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 4; ++x) ASSERT_FLOAT_EQ(corner(x, y, c), photo(x + 2, y + 2, c));
    }
  }
}

}  // namespace
}  // namespace kelp::training
