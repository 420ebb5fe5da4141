/*
 * Checks line splitting, indentation, contiguity across threads and the timing columns by reading
 * back what the savers stored.
 */
#include "base/log_saver.h"

#include <string>
#include <thread>
#include <vector>

#include "base/utils.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

using ::testing::ElementsAre;

TEST(LogSaverTest, SendSplitsAtEveryNewlineKeepingEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A newline separates rather than ends, so n newlines give n + 1 lines.
  const Case cases[] = {
      {"a\nb", {"a", "b"}},   {"a\n", {"a", ""}},         {"", {""}},
      {"\n\n", {"", "", ""}}, {"one line", {"one line"}},
  };
  for (const Case& c : cases) {
    LogSaver saver;
    saver.Send(c.text);
    EXPECT_EQ(saver.lines(), c.lines) << "text: \"" << c.text << "\"";
  }
}

TEST(LogSaverTest, ClearAndWriteToString) {
  LogSaver saver;
  saver.Send("x\ny");
  EXPECT_EQ(saver.WriteToString(2), "  x\n  y\n");
  saver.Clear();
  EXPECT_TRUE(saver.lines().empty());
}

TEST(LogSaverTest, LinesOfOneSendStayContiguousAcrossThreads) {
  LogSaver saver;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&saver, t] {
      // Both halves carry the thread number, so a foreign line between them is detectable.
      for (int i = 0; i < 200; ++i) saver.Send(std::to_string(t) + "a\n" + std::to_string(t) + "b");
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = saver.lines();
  // 4 threads x 200 sends x 2 lines is 1600; stopping on a mismatch keeps lines[i + 1] in range
  // below.
  ASSERT_EQ(lines.size(), 4u * 200u * 2u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].back(), 'a');
    EXPECT_EQ(lines[i + 1], std::string(1, lines[i][0]) + "b");
  }
}

TEST(TimingSaverTest, FormatsTextAndMillisecondsInFixedColumns) {
  TimingSaver saver;
  saver.LogTimingDuration(0.0123456, "X");
  saver.LogTimingDuration(1.0, "");  // Empty text sends nothing.
  saver.LogTimingDuration(2.5, std::string(70, 'L'));
  // 12.3456 prints as 12.35, padded to 7 places after the separating space; 2500.00 already fills
  // its 7.
  EXPECT_THAT(saver.lines(), ElementsAre("X" + std::string(59, ' ') + "   12.35 ms",
                                         std::string(70, 'L') + " 2500.00 ms"));
}

TEST(TimingSaverTest, LogTimingSinceMeasuresFromTheGivenStart) {
  TimingSaver saver;
  saver.LogTimingSince(GetHiResTime() - 1.0, "RunAe");
  const std::vector<std::string> lines = saver.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 5), "RunAe");
  // Skips the 60 text columns and the separating space.
  const double ms = std::stod(lines[0].substr(61));
  // The start lies one second back, so at least 1000 ms have passed; the upper bound leaves room
  // for a slow machine.
  EXPECT_GE(ms, 1000.0);
  EXPECT_LT(ms, 60000.0);
}

}  // namespace
}  // namespace kelp
