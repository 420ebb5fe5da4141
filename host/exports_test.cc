// Each deliverable must export its one factory, versioned LIBLUMAGRID_1.0, and nothing else:
// anything more would leak our dependencies (the Halide runtime, Abseil) into the host process.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "gtest/gtest.h"

namespace {

constexpr char kVersion[] = "LIBLUMAGRID_1.0";

struct Library {
  const char* path;
  const char* factory;  // Mangled name of the only allowed export.
};

const Library kLibraries[] = {
    {KELP_AE_LIBRARY, "_ZN4tarn6KelpAe14CreateInstanceEv"},
    {LUMAGRID_LIBRARY,
     "_ZN4tarn29LumagridLinearRgbPipelineTarn14CreatePipelineERKNS0_7OptionsENSt7__cxx1112basic_"
     "stringIcSt11char_traitsIcESaIcEEE"},
};

// Defined dynamic symbols as "name@@version" (or "name" when unversioned), version nodes as
// "name" with type 'A'.
std::vector<std::pair<char, std::string>> DefinedDynamicSymbols(const std::string& path) {
  std::vector<std::pair<char, std::string>> symbols;
  const std::string command = "nm -D --defined-only --with-symbol-versions '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::vector<std::string> fields =
        absl::StrSplit(absl::StripSuffix(line, "\n"), ' ', absl::SkipEmpty());
    if (fields.size() == 3 && fields[1].size() == 1) symbols.emplace_back(fields[1][0], fields[2]);
  }
  EXPECT_EQ(pclose(pipe), 0) << "nm failed on " << path;
  return symbols;
}

TEST(ExportsTest, OnlyTheVersionedFactoryIsExported) {
  for (const Library& library : kLibraries) {
    SCOPED_TRACE(library.path);
    const auto symbols = DefinedDynamicSymbols(library.path);
    ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read";
    const std::string allowed = std::string(library.factory) + "@@" + kVersion;
    EXPECT_EQ(std::count(symbols.begin(), symbols.end(), std::pair('T', allowed)), 1);
    for (const auto& [type, name] : symbols) {
      if (type == 'A') {
        EXPECT_EQ(name, kVersion) << "unexpected version node";
      } else {
        EXPECT_EQ(name, allowed) << "unexpected export " << type << " " << name;
      }
    }
  }
}

TEST(ExportsTest, LibrariesLoadWithAllSymbolsResolved) {
  for (const Library& library : kLibraries) {
    // Kept mapped after dlclose: Abseil's process-wide caches are meant to live until exit.
    void* handle = dlopen(library.path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
  }
}

}  // namespace
