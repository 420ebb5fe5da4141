/*
 * Checks that a model bundle loads the same way from a directory and from an in-memory table, and
 * that damaged bundles return null with the expected error text. Each test starts from a small
 * generated bundle held as a map of file names to bytes, edits that map, and only then writes it
 * out or builds a table from it. The loaders get file names through one options helper, so map
 * keys and option names must agree. Path joining and the status codes of the binary proto reader
 * are tested on their own.
 */
#include "lumagrid/saved_tf_model.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/proto_utils.h"
#include "base/testing/captured_stderr.h"
#include "build_tools/bundle_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "lumagrid/testing/bundles.h"
#include "lumagrid/testing/default_network.h"

namespace lumagrid {
namespace {

using ::testing::HasSubstr;

// A bundle as named files, written to a directory and offered as a table.
class Bundle {
 public:
  // A small bundle written by the bundle writer.
  Bundle() : files_(*WriteBundle(testing::TinyNetworkDescription())) {}
  std::map<std::string, std::string>& files() { return files_; }

  std::string WriteDirectory() {
    // mkdtemp() overwrites the trailing X characters in place, so the pattern has to be a writable
    // array rather than a pointer to a literal.
    char pattern[] = "/tmp/lumagrid_bundle.XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const auto& [name, bytes] : files_) {
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before a loader opens it.
      std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    }
    return dir_;
  }
  // Deletes exactly the names now in the map, and rmdir() removes only an empty directory. A file
  // erased from the map after WriteDirectory() would therefore stay on disk together with its
  // directory.
  ~Bundle() {
    if (dir_.empty()) return;
    for (const auto& [name, bytes] : files_) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }

  // A table of the files (valid while this object lives and is not changed).
  const FileToc* Table() {
    // Rebuilt on each call, so edits to the map since the last call are picked up. Entries borrow
    // their name and data pointers from the map's strings, without copying.
    toc_.clear();
    for (const auto& [name, bytes] : files_) {
      FileToc entry = {};
      entry.name = name.c_str();
      entry.data = reinterpret_cast<const unsigned char*>(bytes.data());
      entry.size = bytes.size();
      toc_.push_back(entry);
    }
    // The table is handed over as a bare pointer with no count, so a zeroed entry marks its end.
    toc_.push_back(FileToc{});
    return toc_.data();
  }

 private:
  std::map<std::string, std::string> files_;
  std::vector<FileToc> toc_;
  // Empty until WriteDirectory() runs, which tells the destructor whether there is anything to
  // delete.
  std::string dir_;
};

LoadTfModelOptions Options(const std::string& path, int guides = 1) {
  LoadTfModelOptions options;
  options.path = path;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.model_metadata_proto_filename = "metadata.pb";
  for (int i = 0; i < guides; ++i) {
    options.guide_coeff_filenames.push_back(i == 0 ? "guide_coeffs.pb"
                                                   : "guide_coeffs_" + std::to_string(i) + ".pb");
  }
  return options;
}

TEST(JoinPathTest, OneSlashAtTheSeam) {
  using kelp::file::JoinPath;
  // An empty part on either side adds no slash, so an empty table prefix leaves the bare file name
  // that the table entries carry.
  EXPECT_EQ(JoinPath("", "a.pb"), "a.pb");
  EXPECT_EQ(JoinPath("dir", ""), "dir");
  EXPECT_EQ(JoinPath("dir/", "/a.pb"), "dir/a.pb");
  EXPECT_EQ(JoinPath("dir/", "a.pb"), "dir/a.pb");
  EXPECT_EQ(JoinPath("dir", "/a.pb"), "dir/a.pb");
  EXPECT_EQ(JoinPath("dir", "a.pb"), "dir/a.pb");
}

TEST(SavedTfModelTest, LoadsFromDirectoryAndTable) {
  Bundle bundle;
  const std::string dir = bundle.WriteDirectory();
  const auto from_dir = SavedTfModelFromDir(Options(dir));
  ASSERT_NE(from_dir, nullptr);
  EXPECT_EQ(from_dir->coeff_prediction_proto_bytes, bundle.files()["frozen_graph.pb"]);
  EXPECT_EQ(from_dir->metadata.model_type(), LUMA_WITH_HDR_RATIO);
  ASSERT_EQ(from_dir->guide_coeffs.size(), 1u);
  EXPECT_EQ(from_dir->guide_coeffs[0].LutBins(), 16);

  const auto from_table = SavedTfModelFromFileToc(bundle.Table(), Options(""));
  ASSERT_NE(from_table, nullptr);
  EXPECT_EQ(from_table->metadata.affine_bilateral_grid_shape().cols(), 2);

  // A custom reader replaces table lookups.
  LoadTfModelOptions custom = Options("bundle");
  std::vector<std::string> asked;
  custom.custom_get_contents_function = [&](const FileToc*, absl::string_view name) {
    asked.emplace_back(name);
    // Dropping 7 characters removes "bundle/", the prefix joined on from the path option, and
    // leaves the map key.
    return bundle.files()[std::string(name.substr(7))];
  };
  // A null table works here because the custom reader ignores its table argument.
  ASSERT_NE(SavedTfModelFromFileToc(nullptr, custom), nullptr);
  // The order matters as well as the names: metadata comes before the guides, whose number has to
  // match the levels it declares.
  EXPECT_EQ(asked, (std::vector<std::string>{"bundle/frozen_graph.pb", "bundle/metadata.pb",
                                             "bundle/guide_coeffs.pb"}));
}

TEST(SavedTfModelTest, PyramidLevelsLoadInOrder) {
  Bundle bundle;
  // Two downsampling kernels make three levels, so the loop below adds guides 1 and 2 beside the
  // bundle's own level 0.
  bundle.files()["metadata.pb"] =
      testing::Metadata(LUMA_PYRAMID_WITH_HDR_RATIO, 2).SerializeAsString();
  for (int i = 1; i < 3; ++i) {
    GuideCoeffsProto guide = testing::DefaultGuide();
    // Tags each guide with its level plus one in ccm(0, 0). Level 2 must read back 3, while the
    // untouched level 0 keeps 1, so swapped levels would show.
    guide.mutable_ccm()->set_data_row_major(0, static_cast<float>(i + 1));
    bundle.files()["guide_coeffs_" + std::to_string(i) + ".pb"] = guide.SerializeAsString();
  }
  const auto model = SavedTfModelFromFileToc(bundle.Table(), Options("", 3));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->guide_coeffs.size(), 3u);
  EXPECT_EQ(model->guide_coeffs[0].ccm()(0, 0), 1.0f);
  EXPECT_EQ(model->guide_coeffs[2].ccm()(0, 0), 3.0f);
  // With no kernels a pyramid model still has 0 + 1 = 1 level.
  EXPECT_EQ(NumPyramidLevels(testing::Metadata(LUMA_PYRAMID_WITH_HDR_RATIO)), 1);
}

TEST(SavedTfModelTest, FailuresLogOneLineAndReturnNothing) {
  struct Case {
    const char* what;
    std::function<void(Bundle*)> spoil;
    // With 2, Options() also names guide_coeffs_1.pb, which the bundle lacks. The expected error
    // is still the count mismatch, so that has to be detected before the absent file is reported.
    int guides;
    bool table;
    // Matched as a substring, since directory cases log a temporary path that differs on every
    // run.
    const char* message;
  };
  const Case cases[] = {
      {"empty graph in a table", [](Bundle* b) { b->files()["frozen_graph.pb"] = ""; }, 1, true,
       "Failed to load TF model from FileToc: unable to load coefficient prediction proto model "
       "from: frozen_graph.pb"},
      {"missing graph file", [](Bundle* b) { b->files().erase("frozen_graph.pb"); }, 1, false,
       "unable to load coefficient prediction proto model from: frozen_graph.pb: "
       "PERMISSION_DENIED: Could not open file stream"},
      {"two guides for one level", [](Bundle*) {}, 2, true,
       "Model metadata has 1 levels but only 2 guide coefficient paths were given."},
      {"short shifts",
       [](Bundle* b) {
         GuideCoeffsProto g = testing::DefaultGuide();
         // Leaves 15 values under a declared 1 x 16 shape. The matrix converts to an empty buffer,
         // which makes the whole guide invalid.
         g.mutable_shifts()->mutable_data_row_major()->RemoveLast();
         b->files()["guide_coeffs.pb"] = g.SerializeAsString();
       },
       1, false,
       "Failed to convert GuideCoeffsProto to GuideCoeffs when loading GuideCoeffs from: "},
      {"slopes narrower than shifts",
       [](Bundle* b) {
         GuideCoeffsProto g = testing::DefaultGuide();
         // The slopes matrix is consistent in itself, 15 values for 1 x 15, so it converts and
         // only the comparison with the 16 shifts rejects it.
         const int bins = g.shifts().cols();
         *g.mutable_slopes() = testing::Matrix(1, bins - 1, std::vector<float>(bins - 1, 1.0f));
         b->files()["guide_coeffs.pb"] = g.SerializeAsString();
       },
       1, true, "GuideCoeffsProto has 1 x 16 shifts but 1 x 15 slopes."},
      {"a mix without a bias",
       [](Bundle* b) {
         GuideCoeffsProto g = testing::DefaultGuide();
         *g.mutable_mix_matrix() = testing::Matrix(1, 1, {1});
         b->files()["guide_coeffs.pb"] = g.SerializeAsString();
       },
       1, true, "GuideCoeffsProto has a 1 x 2 colour matrix but a 1 x 1 mix."},
      {"three channels mixed by three values",
       [](Bundle* b) {
         // One knot per channel keeps shifts and slopes equal in shape, so the guide gets as far
         // as the mix check, where 3 values are fewer than the 4 a 3 x 4 colour matrix needs.
         GuideCoeffsProto g;
         *g.mutable_ccm() = testing::Matrix(3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
         *g.mutable_shifts() = testing::Matrix(3, 1, {0, 0, 0});
         *g.mutable_slopes() = testing::Matrix(3, 1, {1, 1, 1});
         *g.mutable_mix_matrix() = testing::Matrix(1, 3, {0.25f, 0.25f, 0.25f});
         b->files()["guide_coeffs.pb"] = g.SerializeAsString();
       },
       1, true, "GuideCoeffsProto has a 3 x 4 colour matrix but a 1 x 3 mix."},
      {"no mix matrix",
       [](Bundle* b) {
         GuideCoeffsProto g = testing::DefaultGuide();
         // A cleared matrix declares 0 x 0 with 0 values, which passes the count check silently
         // and gives an empty buffer. The loader's own line is then the one to look for.
         g.clear_mix_matrix();
         b->files()["guide_coeffs.pb"] = g.SerializeAsString();
       },
       1, true,
       "Failed to convert GuideCoeffsProto to GuideCoeffs when loading GuideCoeffs from: "
       "guide_coeffs.pb"},
      {"unparsable metadata", [](Bundle* b) { b->files()["metadata.pb"] = "\xff\xff\xff"; }, 1,
       true,
       "Failed to load TF model from FileToc: unable to load model metadata proto bytes "
       "from: metadata.pb"},
      {"truncated guide",
       [](Bundle* b) {
         // Cut inside the last field's data, so that it cannot parse.
         std::string& g = b->files()["guide_coeffs.pb"];
         g.resize(g.size() - 2);
       },
       1, false, "Error loading GuideCoeffs from: "},
  };
  for (const Case& c : cases) {
    Bundle bundle;
    // Spoiling comes before Table() or WriteDirectory(), because both take the map's contents as
    // they are at the call.
    c.spoil(&bundle);
    kelp::CaptureStderr();
    std::unique_ptr<SavedTfModel> model =
        c.table ? SavedTfModelFromFileToc(bundle.Table(), Options("", c.guides))
                : SavedTfModelFromDir(Options(bundle.WriteDirectory(), c.guides));
    const std::string err = kelp::GetCapturedStderr();
    EXPECT_EQ(model, nullptr) << c.what;
    EXPECT_THAT(err, HasSubstr(c.message)) << c.what;
  }

  // An empty graph file in a directory is accepted.
  Bundle empty_graph;
  // The same empty graph is an error in a table, as the first case above expects, so the two
  // loaders differ here on purpose of this test.
  empty_graph.files()["frozen_graph.pb"] = "";
  EXPECT_NE(SavedTfModelFromDir(Options(empty_graph.WriteDirectory())), nullptr);
}

TEST(GetBinaryProtoTest, StatusesNameTheFileAndType) {
  Bundle bundle;
  bundle.files()["bad.pb"] = "\xff\xff";
  ModelMetadata metadata;
  const absl::Status bad = kelp::GetBinaryProto(bundle.Table(), "bad.pb", &metadata);
  EXPECT_EQ(bad.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_THAT(std::string(bad.message()),
              ::testing::EndsWith("as wire-format protobuf of type lumagrid.ModelMetadata"));
  EXPECT_EQ(kelp::GetBinaryProto(bundle.Table(), "nope.pb", &metadata),
            absl::NotFoundError("Could not read file from FileToc: nope.pb"));
  // Written after bad.pb was added, so the same bytes are read once from the table and once from
  // disk.
  const std::string dir = bundle.WriteDirectory();
  const absl::Status from_file = kelp::GetBinaryProto(dir + "/bad.pb", &metadata);
  EXPECT_EQ(from_file.message(),
            "Could not parse file contents of " + dir +
                "/bad.pb as wire-format protobuf of type lumagrid.ModelMetadata");
  // A file absent from disk gives PermissionDenied, whereas a name absent from a table gives
  // NotFound. Code that branches on the status has to allow for both.
  EXPECT_EQ(kelp::GetBinaryProto(dir + "/none.pb", &metadata),
            absl::PermissionDeniedError("Could not open file stream"));
}

}  // namespace
}  // namespace lumagrid
