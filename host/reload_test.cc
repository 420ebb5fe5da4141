// A host may unload the exposure library and load it again; the second copy must work like the
// first. Run in a process of its own: nothing else may hold the library open.
#include <dlfcn.h>

#include <memory>
#include <string>

#include "base/testing/captured_stderr.h"
#include "gtest/gtest.h"
#include "host/kelp_ae_tarn.h"

namespace tarn {
namespace {

using Factory = std::unique_ptr<KelpAe> (*)();

// Loads the library, computes one pair from a flat grid and unloads it again.
AeResult LoadComputeAndUnload() {
  void* handle = dlopen(KELP_AE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  if (handle == nullptr) return {0, 0};
  const auto factory = reinterpret_cast<Factory>(
      dlvsym(handle, "_ZN4tarn6KelpAe14CreateInstanceEv", "LIBLUMAGRID_1.0"));
  EXPECT_NE(factory, nullptr);
  AeResult result = {0, 0};
  if (factory != nullptr) {
    auto stats = std::make_unique<AeStatsIntelIpu6>();
    *stats = {};
    stats->white_level = 255;
    stats->grid_width = 32;
    stats->grid_height = 24;
    for (int i = 0; i < 32 * 24; ++i) stats->grid_blocks[i] = {60, 40, 45, 60, 0};
    AeFrameMetadata metadata = {};
    metadata.actual_analog_gain = 1;
    metadata.applied_digital_gain = 1;
    metadata.actual_exposure_time_ms = 20;
    metadata.sensor_sensitivity = 100;
    metadata.crop = {0, 1, 0, 1};
    const AwbInfo awb = {{2, 1, 1, 1.5f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    kelp::CaptureStderr();
    result = factory()->ComputeKelpAe(1600, 1200, metadata, awb, *stats, 8.0f);
    kelp::GetCapturedStderr();
  }
  EXPECT_EQ(dlclose(handle), 0) << dlerror();
  return result;
}

TEST(ReloadTest, TheLibraryWorksAfterDlcloseAndDlopen) {
  const AeResult first = LoadComputeAndUnload();
  ASSERT_TRUE(first.IsValid());
  const AeResult second = LoadComputeAndUnload();
  ASSERT_TRUE(second.IsValid());
  EXPECT_LE(second.short_tet, second.long_tet);
}

}  // namespace
}  // namespace tarn
