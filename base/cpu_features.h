// Loops built twice, for the baseline processor and for one with AVX2, run the AVX2 build where
// the processor has it. Neither build fuses multiplies and adds, so both compute the same values
// and the choice changes only the speed; tests run both.
#pragma once

// Builds a function (with everything it inlines) for processors with AVX2.
#define KELP_TARGET_AVX2 __attribute__((target("avx2")))

namespace kelp {

// True when AVX2 builds may run: the processor has AVX2 and no test has turned them off.
bool UseAvx2();

// Turns the AVX2 builds off, or back on where the processor has AVX2, for tests of the baseline.
void SetAvx2ForTesting(bool enabled);

}  // namespace kelp
