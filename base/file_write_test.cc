#include "base/file_write.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "gtest/gtest.h"

namespace kelp::file {
namespace {

TEST(WriteStringToFileTest, WritesEveryByteOrSaysWhy) {
  char pattern[] = "/tmp/kelp_file_write_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // A longer file of that name first: the write truncates it.
  const std::string path = dir + "/out.bin";
  ASSERT_TRUE(WriteStringToFile(path, std::string(100, 'x')).ok());
  const std::string binary("a\0b\nc\xff", 6);
  ASSERT_TRUE(WriteStringToFile(path, binary).ok());
  EXPECT_EQ(*LoadFileToString(path), binary);

  struct Row {
    std::string path;
    std::string says;
  };
  const std::vector<Row> rows = {
      // A full disk refuses the bytes at once: no buffer holds them for a later close.
      {"/dev/full", "cannot write /dev/full: No space left on device"},
      {dir + "/no/such/folder",
       "cannot write " + dir + "/no/such/folder: No such file or directory"},
      {dir, "cannot write " + dir + ": Is a directory"},
  };
  for (const Row& row : rows) {
    const absl::Status status = WriteStringToFile(row.path, binary);
    EXPECT_EQ(status.code(), absl::StatusCode::kUnavailable) << row.path;
    EXPECT_EQ(status.message(), row.says);
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

// A pipe takes a few KiB a write: the rest follows in further writes until all of it has gone.
TEST(WriteAllTest, GoesOnUntilAPipeHasTakenEverything) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  EXPECT_EQ(WriteAll(fds[1], bytes.data(), bytes.size()), 0);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(received == bytes);
}

}  // namespace
}  // namespace kelp::file
