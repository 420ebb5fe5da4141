// A host may unload the tone-mapping library and load it again, any number of times, whichever
// of the library's shared dependencies it uses itself. Each test runs in a process of its own that
// links none of those dependencies: what the library brings in is all there is.
#include <dlfcn.h>
#include <malloc.h>

#include "gtest/gtest.h"

namespace {

constexpr char kFactory[] =
    "_ZN4tarn29LumagridLinearRgbPipelineTarn14CreatePipelineERKNS0_7OptionsENSt7__cxx1112basic_"
    "stringIcSt11char_traitsIcESaIcEEE";

// Loads the library, checks that its factory is there and unloads it again.
void LoadAndUnload() {
  void* handle = dlopen(LUMAGRID_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlvsym(handle, kFactory, "LIBLUMAGRID_1.0"), nullptr);
  EXPECT_EQ(dlclose(handle), 0) << dlerror();
}

// glog allocates its state and registers its flags with gflags when it loads, and frees neither
// when it is unloaded: a host that cycles the library must not cycle glog with it.
TEST(LumagridReloadTest, ReloadingKeepsTheHeapFlat) {
  for (int i = 0; i < 2; ++i) LoadAndUnload();
  const long long before = static_cast<long long>(mallinfo2().uordblks);
  constexpr int kCycles = 20;
  for (int i = 0; i < kCycles; ++i) LoadAndUnload();
  // A glog loaded afresh each time left about 10 kB behind per cycle. Signed: a heap that shrank
  // has not grown.
  EXPECT_LT(static_cast<long long>(mallinfo2().uordblks) - before, 1024) << kCycles << " cycles";
}

// A host that defines flags with gflags keeps gflags loaded; a glog loaded a second time would
// register its flags again, which gflags answers by ending the process.
TEST(LumagridReloadTest, TheLibraryLoadsAgainInAHostThatUsesGflags) {
  ASSERT_NE(dlopen("libgflags.so.2.2", RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
  for (int i = 0; i < 3; ++i) LoadAndUnload();
}

}  // namespace
