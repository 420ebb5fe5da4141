// tarn_tonemap run as a user runs it: command lines on small files written here, their exit
// status, their messages and the images they write; and one frame through the tool against the
// tone-mapping library's CPU reference of that frame. Also the refusals of hdr_view, the other
// command-line tool on these HDR files.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "build_tools/default_model.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/pfm.h"
#include "lumagrid/guide_coeffs.h"
#include "lumagrid/testing/reference_pipeline.h"
#include "tools/testing/run_command.h"
#include "tools/tonemap/image_files.h"
#include "tools/tonemap/metering.h"
// After the headers that reach Protocol Buffers: OpenImageIO's hashing header undefines the
// byte-swap macros that Protocol Buffers' headers use.
#include <OpenImageIO/imageio.h>

namespace tarn::tonemap {
namespace {

namespace OIIO = OIIO_NAMESPACE;
using ::testing::HasSubstr;
using ::testing::Not;

using ::kelp::CommandRun;

// The arguments are pasted after the tool's path as one string with no quoting added, so the test
// paths are kept free of spaces and shell characters.
CommandRun RunTool(const std::string& args) {
  return ::kelp::RunCommand(absl::StrCat(TARN_TONEMAP, " ", args));
}

// A scene with a dark-to-mid gradient, coloured, and a small sun 200 times brighter.
std::vector<float> Scene(int width, int height) {
  // The size_t factor makes the whole product a size_t, so large sizes are not multiplied as int.
  std::vector<float> rgb(size_t{3} * width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* px = &rgb[(size_t{1} * y * width + x) * 3];
      // Rises from 0.02 at the left edge to just under 0.52 at the right; at width 320, x = 160
      // gives 0.27. Red also grows down the image, to almost 1.3 times the base, so the picture
      // varies along both axes.
      const float base = 0.02f + 0.5f * x / width;
      px[0] = base * (1.0f + 0.3f * y / height);
      px[1] = base;
      px[2] = base * 0.7f;
      // All four bounds are strict, so the sun covers 19 x 19 pixels: at width 320, columns 161 to
      // 179 and rows 11 to 29. That is 361 of the 76800 pixels of a 320x240 scene, under half a
      // percent.
      if (x > width / 2 && x < width / 2 + 20 && y > 10 && y < 30) px[0] = px[1] = px[2] = 100;
    }
  }
  return rgb;
}

// `orientation` (TIFF's codes) is recorded when it is not 1; the pixels are written as given.
void WriteFile(const std::string& path, int width, int height, const std::vector<float>& rgb,
               OIIO::TypeDesc type, int orientation = 1) {
  std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
  ASSERT_NE(out, nullptr) << path;
  std::vector<float> scaled = rgb;
  // 16-bit TIFF holds [0, 1].
  if (type == OIIO::TypeDesc::UINT16) {
    for (float& v : scaled) v = std::min(v / 100.0f, 1.0f);
  }
  OIIO::ImageSpec spec(width, height, 3, type);
  if (orientation != 1) spec.attribute("Orientation", orientation);
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, scaled.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An image read back for checking: `type` is the sample type stored in the file, while `rgb` holds
// three interleaved floats per pixel whatever that type was.
struct Decoded {
  int width = 0;
  int height = 0;
  OIIO::TypeDesc type;
  std::vector<float> rgb;
};

// A file that cannot be opened records a failure and comes back as 0x0 with no samples.
// ADD_FAILURE is used because ASSERT macros cannot stand in a function that returns a value.
Decoded Decode(const std::string& path) {
  Decoded d;
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  if (in == nullptr) {
    ADD_FAILURE() << path << ": " << OIIO::geterror();
    return d;
  }
  d.width = in->spec().width;
  d.height = in->spec().height;
  // Taken from the file's spec before the samples are converted to float, so the tests can tell an
  // 8-bit PNG from a 16-bit one.
  d.type = in->spec().format;
  d.rgb.resize(size_t{3} * d.width * d.height);
  // Reads channels 0 up to but not including 3 of the first subimage at full resolution; an alpha
  // channel would be left out.
  EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, d.rgb.data())) << path;
  return d;
}

class TarnTonemapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: the test runner runs this suite's tests as processes side by side.
    dir_ = absl::StrCat(::testing::TempDir(), "/tarn_tonemap_test.", getpid());
    ASSERT_EQ(std::system(absl::StrCat("rm -rf ", dir_, " && mkdir -p ", dir_, "/o").c_str()), 0);
    // A folder where an output would go.
    std::filesystem::create_directory(dir_ + "/o/folder.png");
    const std::vector<float> scene = Scene(320, 240);
    WriteFile(dir_ + "/scene.exr", 320, 240, scene, OIIO::TypeDesc::HALF);
    WriteFile(dir_ + "/scene.hdr", 320, 240, scene, OIIO::TypeDesc::FLOAT);
    // OpenImageIO reads PFM but does not write it.
    std::ofstream(dir_ + "/scene.pfm", std::ios::binary)
        << kelp::EncodePfm(kelp::InterleavedReadViewF(scene.data(), 320, 240, 3));
    WriteFile(dir_ + "/float.tif", 320, 240, scene, OIIO::TypeDesc::FLOAT);
    WriteFile(dir_ + "/sixteen.tif", 320, 240, scene, OIIO::TypeDesc::UINT16);
    // An input and a link to it, for outputs that name the input by another path.
    std::filesystem::create_directory(dir_ + "/same");
    WriteFile(dir_ + "/same/photo.exr", 320, 240, scene, OIIO::TypeDesc::HALF);
    std::filesystem::create_symlink("photo.exr", dir_ + "/same/link.exr");
    std::filesystem::create_symlink("photo.exr", dir_ + "/same/photo_short.exr");
    // Truncated files: the first halves of TIFFs, PFM headers with a few bytes of pixels. The
    // huge one's sides lie within the largest texture of the context (16384 on this machine's
    // renderer, as below), so that its pixel data, not its sides, is what gets it refused.
    const std::string sixteen = ReadFile(dir_ + "/sixteen.tif");
    std::ofstream(dir_ + "/cut16.tif", std::ios::binary) << sixteen.substr(0, sixteen.size() / 2);
    const std::string float_tiff = ReadFile(dir_ + "/float.tif");
    std::ofstream(dir_ + "/cut_float.tif", std::ios::binary)
        << float_tiff.substr(0, float_tiff.size() / 2);
    std::ofstream(dir_ + "/huge.pfm", std::ios::binary) << "PF\n16384 16384\n-1\n"
                                                        << std::string(100, 'x');
    std::ofstream(dir_ + "/cut.pfm", std::ios::binary) << "PF\n320 240\n-1\n"
                                                       << std::string(100, 'x');
    WriteFile(dir_ + "/small.exr", 200, 150, Scene(200, 150), OIIO::TypeDesc::FLOAT);
    // Wider than the largest texture of the context (16384 on this machine's renderer).
    WriteFile(dir_ + "/wide.exr", 16400, 192, std::vector<float>(3 * 16400 * 192, 0.5f),
              OIIO::TypeDesc::HALF);
    WriteFile(dir_ + "/eight_bit.png", 320, 240, std::vector<float>(3 * 320 * 240, 0.5f),
              OIIO::TypeDesc::UINT8);
    std::vector<float> invalid = scene;
    invalid[0] = std::numeric_limits<float>::quiet_NaN();
    invalid[4] = -2.0f;
    invalid[8] = std::numeric_limits<float>::infinity();
    WriteFile(dir_ + "/invalid.exr", 320, 240, invalid, OIIO::TypeDesc::FLOAT);
    // Bundles whose guide the library's render pass cannot take: a colour matrix of neither pass,
    // and the colour pass's 3 x 4 (with the mix it reads) on the built-in grid's 1 x 2.
    lumagrid::BundleDescription no_pass = lumagrid::DefaultModelArchitecture();
    no_pass.guide.mutable_ccm()->set_rows(3);
    no_pass.guide.mutable_ccm()->set_cols(3);
    no_pass.guide.mutable_ccm()->clear_data_row_major();
    for (int i = 0; i < 9; ++i) no_pass.guide.mutable_ccm()->add_data_row_major(i % 4 == 0);
    ASSERT_TRUE(lumagrid::WriteBundleToDirectory(no_pass, dir_ + "/no_pass").ok());
    lumagrid::BundleDescription colour = no_pass;
    colour.guide.mutable_ccm()->set_cols(4);
    for (int i = 0; i < 3; ++i) colour.guide.mutable_ccm()->add_data_row_major(0);
    colour.guide.mutable_mix_matrix()->set_cols(4);
    for (int i = 0; i < 2; ++i) colour.guide.mutable_mix_matrix()->add_data_row_major(0);
    ASSERT_TRUE(lumagrid::WriteBundleToDirectory(colour, dir_ + "/colour_on_luma").ok());
    // A bundle whose metadata names no model type, which the library's pipeline does not run.
    lumagrid::BundleDescription untyped = lumagrid::DefaultModelArchitecture();
    untyped.metadata->clear_model_type();
    ASSERT_TRUE(lumagrid::WriteBundleToDirectory(untyped, dir_ + "/untyped").ok());
    // Outputs on a full disk.
    std::filesystem::create_directory(dir_ + "/full");
    std::filesystem::create_symlink("/dev/full", dir_ + "/full/disk.png");
    std::filesystem::create_symlink("/dev/full", dir_ + "/full/scene.jpg");
    // An OpenEXR magic number and version, then garbage.
    std::ofstream(dir_ + "/corrupt.exr")
        << std::string("\x76\x2f\x31\x01\x02\x00\x00\x00", 8) << std::string(300, 'x');
  }

  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // Static because the suite's set-up is static and GoogleTest builds a new fixture object for
  // each test.
  static std::string dir_;
};

std::string TarnTonemapTest::dir_;

struct Case {
  std::string name;
  std::string args;  // "$" stands for the fixture directory.
  int status;
  std::vector<std::string> says;      // In the output.
  std::vector<std::string> not_says;  // Not in the output.
  // Written images: path, width, height and sample type.
  struct Image {
    std::string path;
    int width;
    int height;
    OIIO::TypeDesc type;
  };
  std::vector<Image> writes;
  std::vector<std::string> keeps = {};  // Paths still there afterwards.
};

// Replaces each "$" by the directory and copies the other characters: with "/tmp/t", "$/o/x.png"
// becomes "/tmp/t/o/x.png". There is no escape for a literal "$".
std::string Expand(const std::string& text, const std::string& dir) {
  std::string out;
  for (char c : text) {
    if (c == '$') {
      out += dir;
    } else {
      out += c;
    }
  }
  return out;
}

TEST_F(TarnTonemapTest, CommandLines) {
  using T = OIIO::TypeDesc;
  const std::vector<Case> cases = {
      {"exr to png",
       "$/scene.exr -o $/o/exr.png",
       0,
       {"wrote $/o/exr.png", "320x240"},
       {"warning"},
       {{"$/o/exr.png", 320, 240, T::UINT8}}},
      {"hdr to jpeg",
       "$/scene.hdr -o $/o/hdr.jpg --quality 80",
       0,
       {"wrote $/o/hdr.jpg"},
       {},
       {{"$/o/hdr.jpg", 320, 240, T::UINT8}}},
      {"pfm to float tiff",
       "$/scene.pfm -o $/o/pfm.tif",
       0,
       {},
       {},
       {{"$/o/pfm.tif", 320, 240, T::FLOAT}}},
      {"float tiff to exr",
       "$/float.tif -o $/o/tif.exr",
       0,
       {},
       {},
       {{"$/o/tif.exr", 320, 240, T::HALF}}},
      {"16-bit tiff to 16-bit png",
       "$/sixteen.tif --bits 16 -o $/o/sixteen.png",
       0,
       {},
       {},
       {{"$/o/sixteen.png", 320, 240, T::UINT16}}},
      {"size",
       "$/scene.exr --size 160x100 -o $/o/size.png",
       0,
       {"160x100"},
       {},
       {{"$/o/size.png", 160, 100, T::UINT8}}},
      {"max side",
       "$/scene.exr --max-side=200 -o $/o/side.png",
       0,
       {},
       {},
       {{"$/o/side.png", 200, 150, T::UINT8}}},
      {"short exposure beside",
       "$/scene.exr --short-exposure -o $/o/pair.png",
       0,
       {"$/o/pair_short.png"},
       {},
       {{"$/o/pair.png", 320, 240, T::UINT8}, {"$/o/pair_short.png", 320, 240, T::UINT8}}},
      {"verbose",
       "-v $/scene.exr -o $/o/verbose.png",
       0,
       {"metered: short TET", "long TET", "HDR ratio", "stages: read", "tone-map"},
       {},
       {{"$/o/verbose.png", 320, 240, T::UINT8}}},
      {"no meter",
       "$/scene.exr --no-meter --ratio 8 -o $/o/nometer.png -v",
       0,
       {"HDR ratio 8.00"},
       {"metered:"},
       {{"$/o/nometer.png", 320, 240, T::UINT8}}},
      {"invalid samples",
       "$/invalid.exr -o $/o/invalid.png",
       0,
       {"warning: $/invalid.exr: 3 invalid samples replaced (1 NaN and 1 negative by 0, 1 +Inf"},
       {},
       {{"$/o/invalid.png", 320, 240, T::UINT8}}},
      {"corrupt", "$/corrupt.exr -o $/o/corrupt.png", 1, {"$/corrupt.exr: "}, {"wrote"}, {}},
      {"truncated 16-bit tiff",
       "$/cut16.tif -o $/o/cut16.png",
       1,
       {"$/cut16.tif: corrupt or truncated ("},
       {"wrote"},
       {}},
      {"truncated float tiff",
       "$/cut_float.tif -o $/o/cut_float.png",
       1,
       {"$/cut_float.tif: corrupt or truncated ("},
       {"wrote"},
       {}},
      {"truncated pfm",
       "$/cut.pfm -o $/o/cut.png",
       1,
       {"$/cut.pfm: corrupt or truncated ("},
       {"()", "wrote"},
       {}},
      {"missing", "$/missing.exr -o $/o/missing.png", 1, {"$/missing.exr: no such file"}, {}, {}},
      // Devices: the image readers try format after format, each from the start, and one of them
      // seeks through an endless device for ever.
      {"empty device",
       "/dev/null -o $/o/null.png",
       1,
       {"/dev/null: not a regular file"},
       {"format reader"},
       {}},
      {"endless device", "/dev/zero -o $/o/zero.png", 1, {"/dev/zero: not a regular file"}, {}, {}},
      {"too small",
       "$/small.exr -o $/o/small.png",
       1,
       {"$/small.exr: too small: 200x150, the model needs at least 256x192"},
       {},
       {}},
      {"too large",
       "$/wide.exr -o $/o/wide.png",
       1,
       {"$/wide.exr: too large: 16400x192, the GPU takes at most"},
       {},
       {}},
      {"pfm too large for its reader",
       "$/huge.pfm -o $/o/huge.png",
       1,
       {"$/huge.pfm: too large for the PFM reader: 16384x16384 with 3 channels is 3.0 GiB"},
       {},
       {}},
      {"8-bit input",
       "$/eight_bit.png -o $/o/eight.png",
       1,
       {"$/eight_bit.png: unsupported format: png with uint8"},
       {},
       {}},
      {"enlarging", "$/scene.exr --size 640x480 -o $/o/big.png", 1, {"only reduces"}, {}, {}},
      {"unwritable output",
       "$/scene.exr -o $/scene.exr/out.png",
       1,
       {"$/scene.exr: write failed: $/scene.exr/out.png"},
       {"wrote"},
       {}},
      {"png on a full disk",
       "$/scene.exr -o $/full/disk.png",
       1,
       {"$/scene.exr: write failed: $/full/disk.png: No space left on device"},
       {"wrote"},
       {}},
      {"jpeg on a full disk, then another file",
       "-d $/full --format jpg $/scene.exr $/float.tif",
       1,
       {"$/scene.exr: write failed: $/full/scene.jpg: No space left on device",
        "[2/2] wrote $/full/float.jpg", "1 of 2 files written"},
       {},
       {{"$/full/float.jpg", 320, 240, T::UINT8}}},
      {"output named by its extension alone",
       "$/scene.exr -o $/o/.png",
       0,
       {"wrote $/o/.png"},
       {},
       {{"$/o/.png", 320, 240, T::UINT8}}},
      {"output is a folder",
       "$/scene.exr -o $/o/folder.png",
       1,
       {"$/scene.exr: write failed: $/o/folder.png"},
       {"wrote"},
       {},
       {"$/o/folder.png"}},
      {"output directory is a file",
       "$/scene.exr -d $/scene.hdr",
       1,
       {"the output directory $/scene.hdr is not a directory"},
       {"Could not open"},
       {}},
      {"output directory under a missing one",
       "$/scene.exr -d $/absent/out",
       1,
       {"cannot create the output directory $/absent/out (No such file or directory)"},
       {},
       {}},
      {"unknown option",
       "--frobnicate $/scene.exr -o $/o/x.png",
       2,
       {"unknown option --frobnicate", "usage: tarn_tonemap"},
       {},
       {}},
      {"mistyped flag last",
       "$/scene.exr -o $/o/x.png --verbsoe",
       2,
       {"unknown option --verbsoe"},
       {"missing value"},
       {}},
      {"missing value", "$/scene.exr -o", 2, {"-o: missing value", "usage:"}, {}, {}},
      {"bad value",
       "$/scene.exr --ratio 0 -o $/o/x.png",
       2,
       {"--ratio: expected a number"},
       {},
       {}},
      {"unknown output type",
       "$/scene.exr -o $/o/x.bmp",
       2,
       {"unknown output type '.bmp'"},
       {},
       {}},
      {"output is an input", "$/scene.exr -o $/scene.exr", 2, {"would be overwritten"}, {}, {}},
      {"output is an input by another path",
       "$/same/photo.exr -o $/same/./photo.exr",
       2,
       {"$/same/./photo.exr is an input and would be overwritten"},
       {},
       {}},
      {"output folder holds the input",
       "$/same/photo.exr --format exr -d $/o/../same",
       2,
       {"$/o/../same/photo.exr is an input and would be overwritten"},
       {},
       {}},
      {"output is a link to an input",
       "$/same/photo.exr -o $/same/link.exr",
       2,
       {"$/same/link.exr is an input and would be overwritten"},
       {},
       {}},
      {"two inputs, one output",
       "-d $/twice $/scene.exr $/scene.hdr",
       2,
       {"$/scene.exr and $/scene.hdr would both be written to $/twice/scene.png"},
       {},
       {}},
      {"an output and a short exposure, one file",
       "--short-exposure -d $/o/pairs $/same/photo.exr $/same/photo_short.exr",
       2,
       {"$/same/photo.exr and $/same/photo_short.exr would both be written to "
        "$/o/pairs/photo_short.png"},
       {},
       {}},
      {"no output", "$/scene.exr", 2, {"give either -o FILE"}, {}, {}},
      {"model bundle",
       "$/scene.exr --model " TARN_TONEMAP_BUNDLE " -o $/o/model.png",
       0,
       {},
       {},
       {{"$/o/model.png", 320, 240, T::UINT8}}},
      {"not a model bundle",
       "$/scene.exr --model $/o -o $/o/x.png",
       2,
       {"--model $/o: not a loadable model bundle"},
       {},
       {}},
      {"guide of no render pass",
       "$/scene.exr --model $/no_pass -o $/o/x.png",
       2,
       {"--model $/no_pass: the guide's colour matrix is 3 x 3, which must be 1 x 2 or 3 x 4 and "
        "the "
        "grid's rows x cols (1 x 2)"},
       {},
       {}},
      {"guide not the grid's",
       "$/scene.exr --model $/colour_on_luma -o $/o/x.png",
       2,
       {"--model $/colour_on_luma: the guide's colour matrix is 3 x 4"},
       {},
       {}},
      {"bundle of no model type",
       "$/scene.exr --model $/untyped -o $/o/x.png",
       2,
       {"--model $/untyped: its metadata names no model type"},
       {},
       {}},
      {"help", "--help", 0, {"usage:", "--no-meter", "camera model", "Exit status"}, {}, {}},
      {"version", "--version", 0, {"tarn_tonemap 1.0"}, {}, {}},
      {"several with one bad",
       "-d $/many $/scene.exr $/missing.exr $/float.tif --format png",
       1,
       {"[1/3] wrote $/many/scene.png", "$/missing.exr: no such file",
        "[3/3] wrote $/many/float.png", "2 of 3 files written"},
       {},
       {{"$/many/scene.png", 320, 240, T::UINT8}, {"$/many/float.png", 320, 240, T::UINT8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun run = RunTool(Expand(c.args, dir_));
    EXPECT_EQ(run.status, c.status) << run.output;
    for (const std::string& text : c.says) EXPECT_THAT(run.output, HasSubstr(Expand(text, dir_)));
    for (const std::string& text : c.not_says) {
      EXPECT_THAT(run.output, Not(HasSubstr(Expand(text, dir_))));
    }
    for (const Case::Image& image : c.writes) {
      const Decoded d = Decode(Expand(image.path, dir_));
      EXPECT_EQ(d.width, image.width) << image.path;
      EXPECT_EQ(d.height, image.height) << image.path;
      EXPECT_EQ(d.type, image.type) << image.path;
    }
    for (const std::string& path : c.keeps) {
      EXPECT_TRUE(std::filesystem::exists(Expand(path, dir_))) << path;
    }
  }
}

// Each file is metered as by a camera first pointed at it, so a file meters the same alone as
// after another. The exposure library keeps its last answers for the whole process, and would take
// the next file's first statistics frame, near the TET it last returned, for that camera's next
// frame.
TEST_F(TarnTonemapTest, FilesAreMeteredOnTheirOwn) {
  // The pair metered for the last of `inputs`.
  auto last_pair = [&](const std::string& inputs, const std::string& out) {
    const CommandRun run = RunTool(absl::StrCat("-v -d ", dir_, out, " ", inputs));
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t at = run.output.rfind("metered:");
    return at == std::string::npos ? "" : run.output.substr(at, run.output.find('\n', at) - at);
  };
  const std::string alone = last_pair(dir_ + "/scene.exr", "/o/alone");
  EXPECT_NE(alone, "");
  EXPECT_EQ(last_pair(absl::StrCat(TARN_TONEMAP_SAMPLE, " ", dir_, "/scene.exr"), "/o/after"),
            alone);
}

// Radiance is relative: a file times a power of two is the same picture and gives the same
// output, up to the ends of float's range, where the level times the statistics frame's TET, or
// its reciprocal, would overflow (a black output, or NaN in the short exposure, before).
TEST_F(TarnTonemapTest, APowerOfTwoTimesAFileGivesTheSameOutput) {
  // Samples of at most 9 significant bits, which stay exact even as denormals at 2^-140.
  std::vector<float> gradient(3 * 320 * 240);
  for (int i = 0; i < 320 * 240; ++i) {
    const int k = 10 + (i % 320) * 256 / 320;
    gradient[3 * i] = k / 512.0f;
    gradient[3 * i + 1] = (3 * k / 4) / 512.0f;
    gradient[3 * i + 2] = (k / 2) / 512.0f;
  }
  struct Scaled {
    int exponent;
    const char* options;
  };
  const Scaled cases[] = {
      {10, ""}, {127, ""}, {-140, ""}, {-140, "--no-meter "}, {127, "--no-meter "},
  };
  // The tone-mapped image and its short exposure for `rgb` times 2^exponent.
  auto outputs = [&](const std::string& name, const std::vector<float>& rgb, int exponent,
                     const std::string& options) {
    std::vector<float> scaled = rgb;
    for (float& v : scaled) v = std::ldexp(v, exponent);
    const std::string in = absl::StrCat(dir_, "/", name, ".exr");
    WriteFile(in, 320, 240, scaled, OIIO::TypeDesc::FLOAT);
    const std::string out = absl::StrCat(dir_, "/o/", name, ".png");
    const CommandRun run = RunTool(absl::StrCat(options, "--short-exposure ", in, " -o ", out));
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadFile(out) + ReadFile(absl::StrCat(dir_, "/o/", name, "_short.png"));
  };
  for (const Scaled& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << "x 2^" << c.exponent);
    const std::string want = outputs("gradient", gradient, 0, c.options);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(outputs("scaled", gradient, c.exponent, c.options) == want);
  }
}

// A file whose orientation says its pixels are stored turned or flipped gives the output of a file
// storing them as they are to be seen (the TIFF and Exif orientations; a Radiance file whose
// header says its rows run bottom to top).
TEST_F(TarnTonemapTest, FilesAreShownAsTheirOrientationSays) {
  const int w = 480, h = 360;
  const std::vector<float> stored = Scene(w, h);
  // Where each orientation shows stored pixel (x, y): shown(x', y') = stored(x, y).
  auto shown_size = [&](int o) { return o >= 5 ? std::pair{h, w} : std::pair{w, h}; };
  auto source = [&](int o, int sx, int sy) {
    switch (o) {
      case 2:
        return std::pair{w - 1 - sx, sy};
      case 3:
        return std::pair{w - 1 - sx, h - 1 - sy};
      case 4:
        return std::pair{sx, h - 1 - sy};
      case 5:
        return std::pair{sy, sx};
      case 6:
        return std::pair{sy, h - 1 - sx};
      case 7:
        return std::pair{w - 1 - sy, h - 1 - sx};
      default:
        return std::pair{w - 1 - sy, sx};  // 8
    }
  };
  auto output = [&](const std::string& in) {
    const std::string out = in + ".png";
    const CommandRun run = RunTool(absl::StrCat(in, " -o ", out));
    EXPECT_EQ(run.status, 0) << run.output;
    return ReadFile(out);
  };
  for (int o = 2; o <= 8; ++o) {
    SCOPED_TRACE(testing::Message() << "orientation " << o);
    const auto [sw, sh] = shown_size(o);
    std::vector<float> shown(size_t{3} * sw * sh);
    for (int y = 0; y < sh; ++y) {
      for (int x = 0; x < sw; ++x) {
        const auto [fx, fy] = source(o, x, y);
        std::copy_n(&stored[(size_t{1} * fy * w + fx) * 3], 3,
                    &shown[(size_t{1} * y * sw + x) * 3]);
      }
    }
    WriteFile(dir_ + "/turned.tif", w, h, stored, OIIO::TypeDesc::FLOAT, o);
    WriteFile(dir_ + "/upright.tif", sw, sh, shown, OIIO::TypeDesc::FLOAT);
    const std::string want = output(dir_ + "/upright.tif");
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(output(dir_ + "/turned.tif") == want);
  }

  // Radiance: the picture under each of the eight resolution lines. The first axis runs along the
  // scanlines, the second within them; X grows to the right and Y upwards, so "-Y 360 +X 480"
  // stores the rows top to bottom, and "+X 480 +Y 360" stores the columns left to right, each
  // from its bottom pixel up. The pixels are flat-coded.
  auto rgbe = [&](int x, int y) {
    const float* px = &stored[(size_t{1} * y * w + x) * 3];
    const float top = std::max({px[0], px[1], px[2]});
    int e = 0;
    const float m = std::frexp(top, &e);
    const float unit = top > 1e-30f ? m * 256.0f / top : 0.0f;
    std::string bytes;
    for (int c = 0; c < 3; ++c) bytes += static_cast<char>(static_cast<int>(px[c] * unit));
    return bytes + static_cast<char>(top > 1e-30f ? e + 128 : 0);
  };
  auto write_radiance = [&](const std::string& path, const std::string& resolution) {
    const char slow_sign = resolution[0], slow_axis = resolution[1];
    const bool y_major = slow_axis == 'Y';
    const char fast_sign = resolution[resolution.find(y_major ? 'X' : 'Y') - 1];
    const int lines = y_major ? h : w, length = y_major ? w : h;
    std::ofstream file(path, std::ios::binary);
    file << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" << resolution << "\n";
    for (int s = 0; s < lines; ++s) {
      for (int p = 0; p < length; ++p) {
        // Distances from the left and from the bottom of the picture.
        const int along = slow_sign == '+' ? s : lines - 1 - s;
        const int within = fast_sign == '+' ? p : length - 1 - p;
        const int x = y_major ? within : along;
        const int up = y_major ? along : within;
        file << rgbe(x, h - 1 - up);
      }
    }
  };
  write_radiance(dir_ + "/top_down.hdr", "-Y 360 +X 480");
  const std::string want = output(dir_ + "/top_down.hdr");
  ASSERT_FALSE(want.empty());
  for (const char* resolution : {"-Y 360 -X 480", "+Y 360 -X 480", "+Y 360 +X 480", "+X 480 -Y 360",
                                 "-X 480 -Y 360", "-X 480 +Y 360", "+X 480 +Y 360"}) {
    SCOPED_TRACE(resolution);
    write_radiance(dir_ + "/turned.hdr", resolution);
    EXPECT_TRUE(output(dir_ + "/turned.hdr") == want);
  }
}

// The frame through the tool (its short exposure kept as half floats in OpenEXR, as the library
// received it) against the CPU computation of the whole frame with the trained model at the same
// ratio: within the half-float tolerance of the library's own tests (llvmpipe runs the network's
// twelve layers in half floats: a few steps at worst, below one on average).
TEST_F(TarnTonemapTest, MatchesTheLibrarysCpuReference) {
  // The short exposure lands beside this file with "_short" added to the stem, hence
  // reference_short.exr below.
  const std::string out = dir_ + "/reference.exr";
  const CommandRun run =
      RunTool(absl::StrCat(TARN_TONEMAP_SAMPLE, " --ratio 6 --short-exposure -o ", out));
  // Stops here on failure, since without the two files there is nothing to compare.
  ASSERT_EQ(run.status, 0) << run.output;
  // The reference starts from the short exposure the tool saved, so metering and scaling are the
  // same for both sides and only the tone mapping is compared.
  const Decoded input = Decode(dir_ + "/reference_short.exr");
  const Decoded output = Decode(out);
  // A file that Decode could not open has width 0, so the test ends here before the loops index
  // its samples.
  ASSERT_EQ(input.width, 400);
  ASSERT_EQ(output.width, 400);

  // The tensor takes height before width, then four channels per pixel.
  lumagrid::testing::Tensor frame(input.height, input.width, 4);
  for (int i = 0; i < input.width * input.height; ++i) {
    // Spreads RGB triples into RGBA: the green of pixel 2 moves from rgb[7] to data[9]. Alpha is
    // set to 1 afterwards.
    for (int c = 0; c < 3; ++c) frame.data[4 * i + c] = input.rgb[3 * i + c];
    frame.data[4 * i + 3] = 1.0f;
  }
  absl::StatusOr<lumagrid::BundleDescription> model =
      lumagrid::DefaultModelDescription(LUMAGRID_DEFAULT_WEIGHTS);
  ASSERT_TRUE(model.ok()) << model.status();
  lumagrid::testing::ReferencePipelineOptions options;
  options.output_width = input.width;
  options.output_height = input.height;
  // Must equal the --ratio of the command line above, or the two results differ by design.
  options.hdr_ratio = 6.0f;
  const lumagrid::testing::Tensor reference = lumagrid::testing::RunReferencePipeline(
      *model, lumagrid::GuideCoeffsFromProtoMessage(lumagrid::DefaultGuide()), frame, options);

  // Two measures: `worst` catches a single pixel that is far off, and the mean catches a small
  // error spread over the whole frame.
  double worst = 0, total = 0;
  for (int i = 0; i < input.width * input.height; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float expected = reference.data[4 * i + c];
      // The difference in units of about one half-float step, which is at most 1/1024 of the
      // value. The added 1e-4 keeps the divisor above zero near black. With 0.5 expected the
      // divisor is about 0.00059, so an error of 0.001 counts as 1.7 steps.
      const double steps =
          std::fabs(output.rgb[3 * i + c] - expected) / (1.0 / 1024 * std::fabs(expected) + 1e-4);
      // A NaN sample leaves `worst` as it was, because the comparison is false, but it turns
      // `total` into NaN and the check on the mean then fails.
      worst = std::max(worst, steps);
      total += steps;
    }
  }
  const double mean = total / (3.0 * input.width * input.height);
  EXPECT_LT(worst, 8.0);
  EXPECT_LT(mean, 1.0);
  // The tone mapping did something: the output is not the input.
  double moved = 0;
  // Mean absolute change per sample. Without it, a tool and a reference that both passed the frame
  // through would agree and pass.
  for (size_t i = 0; i < output.rgb.size(); ++i) moved += std::fabs(output.rgb[i] - input.rgb[i]);
  EXPECT_GT(moved / output.rgb.size(), 0.01);
}

// hdr_view, which cuts the project's HDR samples: a view it cannot cut is refused with the
// reason, not a crash.
TEST(HdrViewTest, RefusesViewsItCannotCut) {
  const std::string dir = absl::StrCat(::testing::TempDir(), "/hdr_view_test.", getpid());
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/panorama.exr", 16, 8, std::vector<float>(3 * 16 * 8, 0.5f),
            OIIO::TypeDesc::HALF);
  struct Row {
    std::string view;  // YAW PITCH FOV WIDTH HEIGHT.
    std::string says;
  };
  const std::vector<Row> rows = {
      {"nan 0 90 64 48", "the yaw and pitch must be finite"},
      {"0 inf 90 64 48", "the yaw and pitch must be finite"},
      {"0 0 90 100000 100000", "bad view size (1 to 32768 a side)"},
      {"0 0 90 4294967360 48", "must be numbers"},
      {"0 0 90 64px 48", "must be numbers"},
      {"left 0 90 64 48", "must be numbers"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.view);
    const CommandRun run = ::kelp::RunCommand(
        absl::StrCat(HDR_VIEW, " ", dir, "/panorama.exr ", row.view, " ", dir, "/view.pfm"));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_THAT(run.output, HasSubstr(row.says));
  }
  // A view it can cut, for contrast.
  EXPECT_EQ(::kelp::RunCommand(
                absl::StrCat(HDR_VIEW, " ", dir, "/panorama.exr 0 0 90 8 6 ", dir, "/view.pfm"))
                .status,
            0);
  std::filesystem::remove_all(dir);
}

// An angle is the camera's turn whatever whole circles it adds: a yaw or pitch of 1e308 degrees
// is finite and taken, and cuts the view of its remainder of a circle (the radians of so many
// degrees overflowed to infinity, and the view's samples were read from far outside the panorama).
TEST(HdrViewTest, TurnsByAngleOfAnySize) {
  const std::string dir = absl::StrCat(::testing::TempDir(), "/hdr_view_turns_test.", getpid());
  std::filesystem::create_directories(dir);
  // A ramp along both axes, so that views turned differently differ.
  std::vector<float> ramp(3 * 32 * 16);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.01f * static_cast<float>(i % 97);
  WriteFile(dir + "/panorama.exr", 32, 16, ramp, OIIO::TypeDesc::FLOAT);
  auto angle = [](double degrees) { return absl::StrFormat("%.17g", degrees); };
  struct Row {
    std::string view;  // YAW PITCH, of any size.
    std::string same;  // The same turn, within a circle.
  };
  const std::vector<Row> rows = {
      {"1e308 0", angle(std::fmod(1e308, 360)) + " 0"},
      {"-1.7e308 10", angle(std::fmod(-1.7e308, 360)) + " 10"},
      {"30 -1e308", "30 " + angle(std::fmod(-1e308, 360))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.view);
    auto cut = [&](const std::string& view, const std::string& out) {
      std::filesystem::remove(dir + "/" + out);
      const CommandRun run = ::kelp::RunCommand(
          absl::StrCat(HDR_VIEW, " ", dir, "/panorama.exr ", view, " 60 8 6 ", dir, "/", out));
      EXPECT_EQ(run.status, 0) << run.output;
      return ReadFile(dir + "/" + out);
    };
    const std::string view = cut(row.view, "view.pfm");
    EXPECT_FALSE(view.empty());
    EXPECT_TRUE(view == cut(row.same, "same.pfm")) << "the views differ";
  }
  std::filesystem::remove_all(dir);
}

// A panorama hdr_view cannot read in full, or a view it cannot write in full, fails with the
// reason instead of leaving a wrong or missing view behind a success.
TEST(HdrViewTest, FailsOnFilesItCannotReadOrWrite) {
  const std::string dir = absl::StrCat(::testing::TempDir(), "/hdr_view_files_test.", getpid());
  std::filesystem::create_directories(dir);
  WriteFile(dir + "/panorama.tif", 320, 160, std::vector<float>(3 * 320 * 160, 0.5f),
            OIIO::TypeDesc::FLOAT);
  const std::string tiff = ReadFile(dir + "/panorama.tif");
  std::ofstream(dir + "/cut.tif", std::ios::binary) << tiff.substr(0, tiff.size() / 2);
  // 3 GiB of pixels, of which the PFM reader would read the first 2 and return the rest as zeros:
  // refused from its header, before a byte of pixels is read.
  std::ofstream(dir + "/huge.pfm", std::ios::binary) << "PF\n16384 16384\n-1\n"
                                                     << std::string(100, 'x');
  struct Row {
    std::string panorama;
    std::string out;
    std::string says;
  };
  const std::vector<Row> rows = {
      {dir + "/cut.tif", dir + "/view.pfm", "cut.tif: cannot read the pixels ("},
      {dir + "/huge.pfm", dir + "/view.pfm",
       "huge.pfm: too large for the PFM reader: 16384 x 16384 with 3 channels"},
      // A device, which an image reader would seek through for ever.
      {"/dev/zero", dir + "/view.pfm", "/dev/zero: not a regular file"},
      // A full disk: a view this small is still buffered when the file is closed.
      {dir + "/panorama.tif", "/dev/full", "cannot write /dev/full"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.panorama + " to " + row.out);
    const CommandRun run =
        ::kelp::RunCommand(absl::StrCat(HDR_VIEW, " ", row.panorama, " 0 0 90 8 6 ", row.out));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr(row.says));
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/view.pfm"));
  std::filesystem::remove_all(dir);
}

TEST(ReplaceInvalidSamplesTest, Rules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    std::vector<float> in;
    std::vector<float> out;
    size_t nan, negative, infinite;
  };
  // In the second row the NaN and the two negatives, -1 and -Inf, become 0, and +Inf becomes 3,
  // the largest finite sample. -Inf counts as negative, not as infinite, which gives the counts 1,
  // 2 and 1.
  const std::vector<Row> rows = {
      {{0.5f, 2.0f, 1.0f}, {0.5f, 2.0f, 1.0f}, 0, 0, 0},
      {{nan, -1.0f, inf, 3.0f, 0.25f, -inf}, {0, 0, 3.0f, 3.0f, 0.25f, 0}, 1, 2, 1},
      // No finite light at all: infinities become 0.
      {{inf, inf, nan}, {0, 0, 0}, 1, 0, 2},
  };
  // Each row is an image one pixel high, so its sample count must be a multiple of three: six
  // samples make 2x1.
  for (const Row& row : rows) {
    HdrImage image;
    image.width = static_cast<int>(row.in.size() / 3);
    image.height = 1;
    image.rgb = row.in;
    const ReplacedSamples replaced = ReplaceInvalidSamples(&image);
    // Exact comparison is enough, and it would also fail on a NaN left behind, since NaN equals
    // nothing.
    EXPECT_EQ(image.rgb, row.out);
    EXPECT_EQ(replaced.nan, row.nan);
    EXPECT_EQ(replaced.negative, row.negative);
    EXPECT_EQ(replaced.infinite, row.infinite);
  }
}

// Fixes the percentile by numbers: the share below one, the ratio handed through, and the black
// image.
TEST(PercentileExposureTest, TheStatedShareStaysBelowOne) {
  HdrImage image;
  image.width = 1000;
  image.height = 1;
  for (int i = 0; i < 1000; ++i) {
    // The brightest channel differs per pixel: 1 ... 1000.
    image.rgb.insert(image.rgb.end(), {0.0f, static_cast<float>(i + 1), 0.5f});
  }
  const Exposure exposure = PercentileExposure(image, 8.0f);
  // The brightest channels are 1 to 1000, and 990 of them lie below 991. Scaling by 1/991
  // therefore leaves 99 percent of the pixels strictly below one and puts the next pixel at
  // exactly one.
  EXPECT_FLOAT_EQ(exposure.scale, 1.0f / 991.0f);
  EXPECT_EQ(exposure.ratio, 8.0f);
  // An all-black image of the same size has a percentile of 0, which cannot be divided by; the
  // expected scale is then 1.
  image.rgb.assign(image.rgb.size(), 0.0f);
  EXPECT_EQ(PercentileExposure(image, 8.0f).scale, 1.0f);
}

}  // namespace
}  // namespace tarn::tonemap
