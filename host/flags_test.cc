// The exposure library registers its command-line flags when it is loaded; a host that never
// parses flags sees the defaults.
#include <dlfcn.h>

#include <string>

#include "absl/flags/commandlineflag.h"
#include "absl/flags/reflection.h"
#include "gtest/gtest.h"

namespace {

// One flag as the registry should report it. Values are compared as text, so they must be spelled
// the way Abseil prints them: "0" rather than "0.0".
struct ExpectedFlag {
  const char* name;
  // Only "float" is tested for; any other text counts as a type that refuses a fraction.
  const char* type;  // "bool" or "float"
  const char* default_value;
  // Just a prefix of the help text, so wording after it may change freely.
  const char* help_start;
};

const ExpectedFlag kFlags[] = {
    {"clean_live_hdr", "bool", "false", "When reprocessing shots, ignore all Live HDR overrides"},
    {"unlimited_unsafe_underexposure", "bool", "false", "Allow unlimited (unsafe) underexposure."},
    {"max_hdr_ratio_override", "float", "0", "If positive, overrides the max HDR ratio."},
    {"short_tet_override", "float", "0", "If positive, overrides the computed AE short TET."},
    {"long_tet_override", "float", "0", "If positive, overrides the computed AE long TET."},
    {"unlimited_max_tet", "bool", "false", "Allow an unlimited max_tet in kelp AE."},
    {"shot_range_max_exposure_time_ms", "float", "0", "If > 0, limits the exposure time"},
    {"force_nocturne_capture_tuning", "bool", "false", "Forces the use of Nocturne capture"},
    {"disable_nocturne_capture_tuning", "bool", "false", "Disables the user of Nocturne capture"},
    {"force_nocturne_merge_tuning", "bool", "false", "Forces Nocturne Merge tuning parameters"},
    {"disable_nocturne_merge_tuning", "bool", "false", "Disables Nocturne Merge tuning"},
    {"force_nocturne_finish_tuning", "bool", "false", "Forces Nocturne Finish tuning parameters"},
    {"disable_nocturne_finish_tuning", "bool", "false", "Disables Nocturne Finish tuning"},
    {"force_nocturne_tet_hacking", "bool", "false", "Forces Nocturne TET hacking"},
    {"disable_nocturne_tet_hacking", "bool", "false", "Disables the Nocturne TET hacking"},
    {"force_nocturne_vignetting_hacking", "bool", "false", "Forces Nocturne vignetting hacking"},
    {"disable_nocturne_vignetting_hacking", "bool", "false", "Disables Nocturne vignetting"},
    {"ae_smoothness", "float", "1", "Adjusts smoothness of AE scoring"},
    {"unsafe_underexposure", "float", "1.1", "Additional underexposure allowed"},
};

// Compares the registry before and after dlopen, then probes each flag by parsing into it. It can
// pass only once per process: the library stays mapped, so a repeated run would already find the
// flags.
TEST(FlagsTest, LoadingTheLibraryRegistersItsNineteenFlags) {
  // Shows that the flag comes from the dlopen below and is not linked into the test itself.
  EXPECT_EQ(absl::FindCommandLineFlag("ae_smoothness"), nullptr);
  void* handle = dlopen(KELP_AE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const ExpectedFlag& expected : kFlags) {
    SCOPED_TRACE(expected.name);
    const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(expected.name);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->DefaultValue(), expected.default_value);
    // Nothing has parsed flags yet, so the current value must still be the default.
    EXPECT_EQ(flag->CurrentValue(), expected.default_value);
    // Type identities do not cross the library boundary; the parser tells the types apart: only
    // a float flag takes a fraction.
    absl::CommandLineFlag* mutable_flag = absl::FindCommandLineFlag(expected.name);
    std::string error;
    // A bool flag rejects "0.25" and keeps its value; a float flag accepts it and is now changed.
    EXPECT_EQ(mutable_flag->ParseFrom("0.25", &error), std::string(expected.type) == "float")
        << error;
    // Undoes that change, since the flags are process-wide and outlive this test.
    ASSERT_TRUE(mutable_flag->ParseFrom(expected.default_value, &error)) << error;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(flag->Help().rfind(expected.help_start, 0), 0u) << flag->Help();
  }
  // Counts the rows of the table, not the registry: a flag added to the library without a row here
  // goes unnoticed.
  EXPECT_EQ(sizeof(kFlags) / sizeof(kFlags[0]), 19u);
}

}  // namespace
