/*
 * Checks an embedded table of three files against the layout its readers depend on: record order,
 * sizes, digests, alignment, the trailing zero byte and the all-zero end record. Lookup is then
 * tested on the same table, and on one holding just the terminator.
 */
#include "base/file_toc.h"

#include <cstdint>
#include <string>

#include "base/base_test_resources.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

const FileToc* Table() { return testing::base_test_resources_create(); }

std::string Hex(const unsigned char* bytes, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // High digit first; each byte gives two characters, so 16 bytes give 32.
  for (int i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

TEST(FileTocTest, RecordsAreInOrderWithDigests) {
  const FileToc* toc = Table();
  ASSERT_STREQ(toc[0].name, "hello.txt");
  EXPECT_EQ(toc[0].size, 6u);
  EXPECT_EQ(Hex(toc[0].md5digest, 16), "b1946ac92492d2347c6235b4d2611184");
  ASSERT_STREQ(toc[1].name, "empty.bin");
  EXPECT_EQ(toc[1].size, 0u);
  EXPECT_EQ(Hex(toc[1].md5digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
  ASSERT_STREQ(toc[2].name, "large.bin");
  EXPECT_EQ(toc[2].size, 4u << 20);
  EXPECT_EQ(Hex(toc[2].md5digest, 16), "e230a73093573d16cc4d9a4f7373f4cb");
  // The terminating record is all zero.
  EXPECT_EQ(toc[3].name, nullptr);
  EXPECT_EQ(toc[3].data, nullptr);
  EXPECT_EQ(toc[3].size, 0u);
  EXPECT_EQ(Hex(toc[3].md5digest, 16), std::string(32, '0'));
}

TEST(FileTocTest, ContentsAreAlignedAndZeroTerminated) {
  for (const FileToc* entry = Table(); entry->name != nullptr; ++entry) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry->data) % 16, 0u) << entry->name;
    // This index is one past the content, and is readable because size leaves out the trailing
    // zero.
    EXPECT_EQ(entry->data[entry->size], 0) << entry->name;
  }
  const FileToc& large = Table()[2];
  // Samples 1024 of the 4 MiB bytes; 4099 mod 16 is 3, so the samples step through all 16 pattern
  // positions.
  for (uint64_t i = 0; i < large.size; i += 4099) {
    ASSERT_EQ(large.data[i], "0123456789abcdef"[i % 16]) << i;
  }
}

TEST(FileTocTest, GetContentsMatchesWholeNamesOnly) {
  EXPECT_EQ(GetContents(Table(), "hello.txt"), "hello\n");
  EXPECT_EQ(std::string(GetContents(Table(), "hello.txt").data()), "hello\n");  // C string.

  const absl::string_view empty = GetContents(Table(), "empty.bin");
  EXPECT_TRUE(empty.empty());
  // The pointer is what tells an empty file from a missing one.
  EXPECT_NE(empty.data(), nullptr);  // Found, but with no bytes.

  // A prefix, a trailing space, other case, a directory and an empty name all count as mismatches.
  for (const char* missing : {"hello", "hello.txt ", "HELLO.TXT", "base/hello.txt", ""}) {
    const absl::string_view contents = GetContents(Table(), missing);
    EXPECT_EQ(contents.data(), nullptr) << missing;
    EXPECT_EQ(contents.size(), 0u) << missing;
  }

  const FileToc only_terminator[1] = {};
  EXPECT_EQ(GetContents(only_terminator, "hello.txt").data(), nullptr);
}

}  // namespace
}  // namespace kelp
