// Both libraries report internal consistency failures and the tonegrid library's errors through
// glog. These tests pin the behaviour the code relies on: error records carry file and line,
// a failed check prints its condition and stops the process, and nothing needs the host to have
// initialised logging.
#include "glog/logging.h"
#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ContainsRegex;

TEST(LoggingTest, ErrorRecordsCarryFileAndLine) {
  kelp::CaptureStderr();
  LOG(ERROR) << "texture 7 has the wrong size";
  const std::string output = kelp::GetCapturedStderr();
  EXPECT_THAT(output, ContainsRegex("logging_test.cc:[0-9]+\\] texture 7 has the wrong size"));
}

void CheckLevels(int levels) { CHECK(levels == 2) << "bad level count"; }
void CheckLevelsEqual(int levels) { CHECK_EQ(levels, 2); }

TEST(LoggingDeathTest, FailedCheckPrintsConditionAndAborts) {
  EXPECT_DEATH(CheckLevels(3), "Check failed: levels == 2 bad level count");
  EXPECT_DEATH(CheckLevelsEqual(3), "Check failed: levels == 2 \\(3 vs. 2\\)");
}

}  // namespace
