// A test's sink for the messages the code under test prints on standard error (the exposure
// library's ERROR and WARNING lines, glog's lines, driver notes): while capturing, file
// descriptor 2 points at a temporary file, so that output from C stdio, C++ streams and direct
// writes alike lands there.
//
//   kelp::CaptureStderr();
//   EXPECT_FALSE(Resample(...));
//   EXPECT_EQ(kelp::GetCapturedStderr(), "ERROR: Resample: src or dst empty\n");
//
// One capture at a time; a second CaptureStderr() before GetCapturedStderr() is a fatal error.
#pragma once

#include <string>

namespace kelp {

// Flushes standard error and starts collecting what is written to it.
void CaptureStderr();

// Flushes standard error, stops collecting and returns what was written since CaptureStderr().
std::string GetCapturedStderr();

}  // namespace kelp
