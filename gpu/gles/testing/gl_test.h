// Base fixture of every GPU test: one headless OpenGL ES 3.0 context per test process, created
// before the first test and current on the test thread. A context that cannot be created fails
// every test of the suite loudly; GPU tests are never skipped.
#pragma once

#include <GLES3/gl3.h>

#include "gtest/gtest.h"

namespace kelp::gles::testing {

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Fails the test when a GL error is pending.
  void TearDown() override;
};

}  // namespace kelp::gles::testing
