/*
 * Defines the night-mode switches as force/disable pairs of independent booleans, all false by
 * default. Each definition registers its flag during static initialisation, so loading a library
 * that contains this code is enough to make them settable by name. Nothing here stops both flags
 * of a pair from being set; precedence is up to the code that reads them. The host's flags test
 * matches names, defaults and the start of each help text, so change them together.
 */
#include "halcyon/brindle/brindle_flags.h"

#include "absl/flags/flag.h"

ABSL_FLAG(bool, force_nocturne_capture_tuning, false,
          "Forces the use of Nocturne capture settings.");
ABSL_FLAG(bool, disable_nocturne_capture_tuning, false,
          "Disables the user of Nocturne capture settings.");
ABSL_FLAG(bool, force_nocturne_merge_tuning, false,
          "Forces Nocturne Merge tuning parameters, which increases the number of frames merged "
          "and the temporal strength.");
ABSL_FLAG(bool, disable_nocturne_merge_tuning, false,
          "Disables Nocturne Merge tuning parameters, which would have increased the number of "
          "frames merged and the temporal strength.");
ABSL_FLAG(bool, force_nocturne_finish_tuning, false,
          "Forces Nocturne Finish tuning parameters, which affect the brightness of the rendition "
          "and denoising.");
ABSL_FLAG(bool, disable_nocturne_finish_tuning, false,
          "Disables Nocturne Finish tuning parameters, which would have affected the brightness of "
          "the rendition and denoising.");
ABSL_FLAG(bool, force_nocturne_tet_hacking, false,
          "Forces Nocturne TET hacking, which boosts the shadows.");
// Matters only in see-in-the-dark mode, and only while force_nocturne_tet_hacking is false.
ABSL_FLAG(bool, disable_nocturne_tet_hacking, false,
          "Disables the Nocturne TET hacking which would have boosted the shadows.");
ABSL_FLAG(bool, force_nocturne_vignetting_hacking, false,
          "Forces Nocturne vignetting hacking, which adds vignetting in low-SNR scenes.");
ABSL_FLAG(bool, disable_nocturne_vignetting_hacking, false,
          "Disables Nocturne vignetting hacking, which would have added vignetting in low-SNR "
          "scenes.");
