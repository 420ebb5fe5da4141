// The camera-service example run as a person runs it: options it refuses, a sample it cannot
// read, an output it cannot write, and a run that writes both PNG images.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/testing/run_command.h"

namespace {

using ::testing::HasSubstr;

using ::kelp::CommandRun;

CommandRun RunDemo(const std::string& args) {
  return ::kelp::RunCommand(absl::StrCat(TARN_HOST_DEMO, " ", args));
}

// The first eight bytes of every PNG file.
bool IsPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic(8, '\0');
  file.read(magic.data(), 8);
  return file && magic == "\x89PNG\r\n\x1a\n";
}

TEST(TarnHostDemoTest, CommandLines) {
  const std::string dir = absl::StrCat(::testing::TempDir(), "/tarn_host_demo_test");
  ASSERT_EQ(std::system(absl::StrCat("rm -rf ", dir, " && mkdir -p ", dir).c_str()), 0);
  struct Case {
    std::string args;  // "$" stands for the scratch directory.
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--help", 0, "usage: tarn_host_demo"},
      {"--frobnicate", 2, "unknown option --frobnicate"},
      {"--out", 2, "missing value for --out"},
      {"--sample $/missing.pfm --out $", 1, "$/missing.pfm: No such file or directory"},
      {"--out $/no/such/dir", 1, "cannot write $/no/such/dir/short_exposure.png"},
      {"--out $", 0, "wrote $/tone_mapped.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandRun run = RunDemo(absl::StrReplaceAll(c.args, {{"$", dir}}));
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_THAT(run.output, HasSubstr(absl::StrReplaceAll(c.says, {{"$", dir}})));
  }
  EXPECT_TRUE(IsPng(dir + "/short_exposure.png"));
  EXPECT_TRUE(IsPng(dir + "/tone_mapped.png"));
}

}  // namespace
