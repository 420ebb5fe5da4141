// The exemplar database loader on arbitrary data. The loader reads its data in place and requires
// 4-byte alignment (a fatal check), so the bytes are copied into a block of 32-bit words of
// exactly their size. Every exemplar of a loaded list is then read and scored, so that a list
// that reaches beyond the data is reported.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ae/ae_exemplar.h"
#include "ae/ae_training_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whole words only: a tail of fewer than 4 bytes would leave the block longer than the data.
  const size_t words = size / 4;
  std::vector<uint32_t> aligned(words);
  if (words > 0) std::memcpy(aligned.data(), data, words * 4);
  const kelp::AeTrainingDatabase database(
      "fuzz", absl::string_view(reinterpret_cast<const char*>(aligned.data()), words * 4));
  for (kelp::AeType type : {kelp::kHdrShort, kelp::kHdrLong}) {
    const kelp::AeExemplarList& list = database.list(type);
    if (list.count() == 0) continue;
    std::vector<float> scores(list.count());
    kelp::CompareAeHistograms(list.model()[0], list.model(), list.count(), type, scores.data());
    volatile float high_frequency = list.model()[list.count() - 1].ComputeHighFrequencyStr();
    (void)high_frequency;
  }
  return 0;
}
