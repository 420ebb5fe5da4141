/*
 * Exercises whole-file loading against real files in a fresh temporary directory per test. Files
 * made through Write are remembered, so teardown can delete them and then the directory. Failures
 * are compared as whole statuses, code and message together, so rewording a message breaks these
 * tests.
 */
#include "base/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gtest/gtest.h"

namespace kelp {
namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/kelp_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only empty directories, so the files go first.
    for (const std::string& path : created_) std::remove(path.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are flushed before a
    // test reads them.
    std::ofstream(path, std::ios::binary) << contents;
    created_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> created_;
};

TEST_F(FileTest, LoadsWholeFiles) {
  // The explicit length keeps the bytes after the embedded zero.
  const std::string binary("a\0b\nc\xff", 6);
  const absl::StatusOr<std::string> loaded = LoadFileToString(Write("data.bin", binary));
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  EXPECT_EQ(*loaded, binary);

  const std::string empty_path = Write("empty", "");
  EXPECT_EQ(FileSize(empty_path), 0);
  const absl::StatusOr<std::string> empty = LoadFileToString(empty_path);
  ASSERT_TRUE(empty.ok()) << empty.status();
  EXPECT_EQ(*empty, "");
}

TEST_F(FileTest, FailuresHaveFixedStatuses) {
  const absl::StatusOr<std::string> missing = LoadFileToString(dir_ + "/missing");
  EXPECT_EQ(missing.status(), absl::PermissionDeniedError("Could not open file stream"));
  EXPECT_EQ(FileSize(dir_ + "/missing"), -1);

  // A directory opens as a stream but cannot be read.
  const absl::StatusOr<std::string> directory = LoadFileToString(dir_);
  EXPECT_EQ(directory.status(), absl::ResourceExhaustedError("Not all bytes could be read"));

  if (geteuid() != 0) {  // root reads files regardless of their mode.
    const std::string locked = Write("locked", "secret");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(LoadFileToString(locked).status(),
              absl::PermissionDeniedError("Could not open file stream"));
  }
}

}  // namespace
}  // namespace kelp
