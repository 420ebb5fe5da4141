// Night-mode (Nocturne) flags. Of these, this library reads only the two TET-hacking flags; the
// others belong to the capture pipeline and are defined here so that hosts can pass them.
#pragma once

#include "absl/flags/declare.h"

ABSL_DECLARE_FLAG(bool, force_nocturne_tet_hacking);
ABSL_DECLARE_FLAG(bool, disable_nocturne_tet_hacking);
