/*
 * Drives the parallel loops through the unthreaded system and through a recording one that runs
 * tasks serially. The recorder keeps the limit and description of each group, which shows what the
 * loops ask for without starting threads. Because nothing here runs concurrently, the test bodies
 * can append to plain vectors and counters without a lock.
 */
#include "base/context.h"

#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

using ::testing::ElementsAre;

// A task system that records what it was asked to run, running tasks serially.
class RecordingTaskSystem : public TaskSystem {
 public:
  explicit RecordingTaskSystem(int concurrency) : concurrency_(concurrency) {}
  void RunTasks(TaskGroup* group) override {
    limits.push_back(group->GetMaxConcurrentTasks());
    descriptions.push_back(group->GetDescription());
    // Counts down, so a loop that relied on ascending task order would show up here.
    for (int i = group->GetNumTasks() - 1; i >= 0; --i) group->Run(i);  // Any order is allowed.
  }
  int GetMaxConcurrentTasks() const override { return concurrency_; }

  std::vector<int> limits;
  std::vector<std::string> descriptions;

 private:
  int concurrency_;
};

TEST(ContextTest, DefaultUsesTheUnthreadedSingleton) {
  const Context context;
  EXPECT_EQ(context.task_system, UnthreadedTaskSystem::Get());
  EXPECT_EQ(context.cpu_usage_factor, 1.0f);
  EXPECT_FALSE(context.task_callback);
  EXPECT_EQ(UnthreadedTaskSystem::Get()->GetMaxConcurrentTasks(), 1);
}

TEST(ParallelForTest, RunsEveryIndexInOrderUnthreaded) {
  const Context context;
  std::vector<int> seen;
  ParallelFor(5, &context, [&](int i) { seen.push_back(i); });
  EXPECT_THAT(seen, ElementsAre(0, 1, 2, 3, 4));

  seen.clear();
  ParallelFor(0, &context, [&](int i) { seen.push_back(i); });
  EXPECT_TRUE(seen.empty());
}

TEST(ParallelForTest, NullContextOrSystemRunsSerially) {
  std::vector<int> seen;
  ParallelFor(3, nullptr, [&](int i) { seen.push_back(i); });
  // Selects the constructor that stores the null system; the default one installs the singleton
  // instead.
  const Context no_system(nullptr);
  ParallelFor(2, &no_system, [&](int i) { seen.push_back(i); });
  EXPECT_THAT(seen, ElementsAre(0, 1, 2, 0, 1));
}

TEST(ParallelForTest, ConcurrencyLimitFollowsUsageFactor) {
  struct Case {
    int system_concurrency;
    float factor;
    int limit;
  };
  // 4 x 0.3 is 1.2 and 3 x 0.34 is 1.02, both rounded up to 2; a zero factor still yields 1.
  const Case cases[] = {{4, 0.3f, 2}, {4, 0.0f, 1}, {4, 1.0f, 4}, {8, 0.5f, 4}, {3, 0.34f, 2}};
  for (const Case& c : cases) {
    RecordingTaskSystem system(c.system_concurrency);
    Context context(&system);
    context.cpu_usage_factor = c.factor;
    int runs = 0;
    ParallelFor(3, &context, [&](int) { ++runs; });
    // The limit caps concurrency, not the task count, so all three tasks run even at limit 1.
    EXPECT_EQ(runs, 3);
    EXPECT_THAT(system.limits, ElementsAre(c.limit)) << c.system_concurrency << " x " << c.factor;
    EXPECT_THAT(system.descriptions, ElementsAre("ParallelFor"));
  }
  EXPECT_EQ(MaxConcurrentTasks(nullptr), 1);
}

TEST(ParallelForEachTest, HandsOutEveryChunkOnce) {
  const Context context;
  std::vector<std::pair<int, int>> chunks;
  ParallelForEach(ChunkedRange{130, 64}, &context,
                  [&](IndexRange r) { chunks.emplace_back(r.begin, r.end); });
  // 130 is 64 + 64 + 2, so the last chunk is short.
  EXPECT_THAT(chunks, ElementsAre(std::pair(0, 64), std::pair(64, 128), std::pair(128, 130)));

  chunks.clear();
  // The cursor already equals the size at the start, so the body is not called.
  ParallelForEach(ChunkedRange{0, 64}, nullptr,
                  [&](IndexRange r) { chunks.emplace_back(r.begin, r.end); });
  EXPECT_TRUE(chunks.empty());
}

TEST(ParallelForEachTest, ManyTasksShareOneCursor) {
  RecordingTaskSystem system(4);
  const Context context(&system);
  std::vector<int> begins;
  // Chunks of 3 over 10 indices leave a last chunk that covers index 9 alone.
  ParallelForEach(ChunkedRange{10, 3}, &context, [&](IndexRange r) { begins.push_back(r.begin); });
  // Four tasks; whichever runs first drains the cursor, so every chunk appears exactly once.
  EXPECT_THAT(begins, ElementsAre(0, 3, 6, 9));
}

}  // namespace
}  // namespace kelp
