/*
 * Pins the exact text that the message macros send to standard error and to a LogSaver. Small
 * helper functions issue the messages, because the printed line carries the name of the function
 * in which the macro expands; renaming a helper changes the expected text. Tests start a capture,
 * provoke messages, then compare the collected text with saver.lines(). The failure count is
 * shared by the whole process and is not reset, so the scope test relies on changes in it, not on
 * its value.
 */
#include "base/messages.h"

#include "base/log_saver.h"
#include "base/testing/captured_stderr.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void ResampleImpl(LogSaver* saver) { KELP_ERROR(saver, "Resample: src or dst empty"); }

void ApplyLiveHdrOverrides(LogSaver* saver, float min_tet) {
  KELP_WARNING(saver, "AE: short TET override is below the minimum %.5f; clamping!", min_tet);
}

void Decide(LogSaver* saver) {
  // %.5g drops trailing zeros, so 1.5 and 30.0 are saved as 1.5 and 30.
  KELP_SAVE(saver, "AE: Overriding (short %.5g, long %.5g)", 1.5, 30.0);
}

TEST(MessagesTest, ErrorLineNamesTheReportingFunction) {
  LogSaver saver;
  kelp::CaptureStderr();
  ResampleImpl(&saver);
  EXPECT_EQ(kelp::GetCapturedStderr(), "ERROR: ResampleImpl: Resample: src or dst empty\n");
  EXPECT_THAT(saver.lines(), ElementsAre("ERROR: Resample: src or dst empty"));
}

TEST(MessagesTest, WarningIsSavedWithoutFunctionName) {
  LogSaver saver;
  kelp::CaptureStderr();
  ApplyLiveHdrOverrides(&saver, 0.25f);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "WARNING: ApplyLiveHdrOverrides: AE: short TET override is below the minimum 0.25000; "
            "clamping!\n");
  EXPECT_THAT(
      saver.lines(),
      ElementsAre("WARNING: AE: short TET override is below the minimum 0.25000; clamping!"));
}

TEST(MessagesTest, NullSaverStillPrints) {
  kelp::CaptureStderr();
  ApplyLiveHdrOverrides(nullptr, 1.0f);
  EXPECT_THAT(kelp::GetCapturedStderr(), ::testing::StartsWith("WARNING: ApplyLiveHdrOverrides: "));
}

TEST(MessagesTest, DecisionsGoToTheSaverOnly) {
  LogSaver saver;
  kelp::CaptureStderr();
  Decide(&saver);
  // With a null saver the call does nothing, so the saver above still holds one line.
  Decide(nullptr);
  EXPECT_THAT(kelp::GetCapturedStderr(), IsEmpty());
  EXPECT_THAT(saver.lines(), ElementsAre("AE: Overriding (short 1.5, long 30)"));
}

// Inside a scope, a reported kernel failure is the last error line printed; the lines are still
// saved, warnings still print, and lines print again once the outermost scope ends.
TEST(MessagesTest, AReportedKernelFailureMutesLaterErrorLinesOfItsScope) {
  LogSaver saver;
  kelp::CaptureStderr();
  {
    const KernelFailureScope outer;
    ResampleImpl(&saver);
    // Moves the count away from the value the outer scope recorded, which mutes error lines from
    // here on.
    NoteKernelFailureReported();
    {
      // A nested scope neither records a new start count nor ends the muting when it closes;
      // otherwise the error after it would print.
      const KernelFailureScope inner;
      ResampleImpl(&saver);
    }
    ResampleImpl(&saver);
    ApplyLiveHdrOverrides(nullptr, 0.25f);
  }
  ResampleImpl(nullptr);
  EXPECT_EQ(kelp::GetCapturedStderr(),
            "ERROR: ResampleImpl: Resample: src or dst empty\n"
            "WARNING: ApplyLiveHdrOverrides: AE: short TET override is below the minimum 0.25000; "
            "clamping!\n"
            "ERROR: ResampleImpl: Resample: src or dst empty\n");
  // The three saved lines are the printed error and the two muted ones; the warning and the last
  // error were given a null saver.
  EXPECT_EQ(saver.lines().size(), 3u);

  // Outside any scope a kernel failure mutes nothing.
  NoteKernelFailureReported();
  kelp::CaptureStderr();
  ResampleImpl(nullptr);
  EXPECT_EQ(kelp::GetCapturedStderr(), "ERROR: ResampleImpl: Resample: src or dst empty\n");
}

}  // namespace
}  // namespace kelp
