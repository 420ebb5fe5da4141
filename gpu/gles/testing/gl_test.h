// Base fixture of every GPU test: one headless OpenGL ES 3.0 context per test process, created
// before the first test and current on the test thread. A context that cannot be created fails
// every test of the suite loudly; GPU tests are never skipped.
#pragma once

#include <GLES3/gl3.h>

#include "gtest/gtest.h"

namespace kelp::gles::testing {

// What a pass leaves behind, as documented for the passes that draw with units 0-2: no program in
// use, unit 0 active, no 2-D texture or sampler on units 0-2, and the viewport at `viewport`.
void ExpectPassLeftUnits0To2Clean(int viewport_width, int viewport_height);

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Fails the test when a GL error is pending.
  void TearDown() override;
};

}  // namespace kelp::gles::testing
