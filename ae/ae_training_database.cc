/*
 * Loads the exemplar database by moving a reader over the data and keeping pointers into it,
 * without copying the records. The constructor checks the header, the mode count, each mode's size
 * against the bytes left, and the footer, in the order they are stored. A failure once lists may
 * have been set clears them all, so callers see either both modes or none. GetStaticInstance()
 * runs the same code on the embedded data.
 */
#include "ae/ae_training_database.h"

#include <cstring>

#include "ae/data/training_data.h"
#include "base/file_toc.h"
#include "base/messages.h"
#include "glog/logging.h"

namespace kelp {
namespace {

// Reads little-endian words off the front of the data.
class WordReader {
 public:
  explicit WordReader(absl::string_view data) : data_(data) {}
  size_t remaining() const { return data_.size() - pos_; }
  // With fewer than 4 bytes left it returns false and changes neither the word nor the position.
  // The bytes are taken in the host's order, so the format needs a little-endian host.
  bool Read(uint32_t* word) {
    if (remaining() < 4) return false;
    std::memcpy(word, data_.data() + pos_, 4);
    pos_ += 4;
    return true;
  }
  const char* here() const { return data_.data() + pos_; }
  // Does no bounds check: the caller must have compared the size with remaining(), which would
  // wrap to a huge value if the position passed the end.
  void Skip(size_t bytes) { pos_ += bytes; }

 private:
  absl::string_view data_;
  size_t pos_ = 0;
};

// Packs the first character into the lowest byte, as Read() sees it: "KELP" becomes 0x504C454B.
// The array size of 5 admits exactly four characters and the terminator.
constexpr uint32_t Tag(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

}  // namespace

AeTrainingDatabase::AeTrainingDatabase(absl::string_view name, absl::string_view data) {
  // Records are used through cast pointers. Their sizes of 76 and 140 bytes are multiples of 4, so
  // an aligned start keeps them all aligned.
  CHECK(reinterpret_cast<uintptr_t>(data.data()) % 4 == 0)
      << "AE training data " << name << " of " << data.size() << " bytes at "
      << static_cast<const void*>(data.data()) << " is not 32-bit aligned.";
  WordReader reader(data);
  uint32_t word = 0;
  if (!reader.Read(&word) || word != Tag("KELP")) {
    KELP_ERROR(nullptr, "Corrupt file header or wrong file.");
    return;
  }
  // The result can be ignored: if the data ends here, the next read fails as well.
  reader.Read(&fingerprint_);
  uint32_t modes = 0;
  if (!reader.Read(&modes) || modes != kAeTypeCount) {
    KELP_ERROR(nullptr, "Wrong # of AE training instances (%d; expected %d).",
               static_cast<int>(modes), static_cast<int>(kAeTypeCount));
    return;
  }
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    uint32_t count_word = 0, has_debug = 0;
    const bool header = reader.Read(&count_word) && reader.Read(&has_debug);
    // A word of 2^31 or more turns negative here and is refused below.
    const int32_t count = static_cast<int32_t>(count_word);
    const uint64_t record_bytes =
        sizeof(AeExemplar) + (has_debug ? sizeof(AeExemplarDebugInfo) : 0);
    // The product is taken in 64 bits and compared before any pointer is formed. With debug
    // records, 100 exemplars need 100 * (76 + 140) = 21600 bytes.
    if (!header || count < 0 || count > kMaxExemplarsPerMode ||
        uint64_t(count) * record_bytes > reader.remaining()) {
      KELP_ERROR(nullptr,
                 "ERROR: AeTrainingDatabase initialization failed. FileToc containing "
                 "AeTrainingDatabase data is either corrupt or out of date. Data for AE mode %s "
                 "claims to have %d tagged training examples.",
                 ToText(static_cast<AeType>(mode)), count);
      // The short list may already be set when the long one fails.
      for (AeExemplarList& list : lists_) list.Clear();
      return;
    }
    const auto* model = reinterpret_cast<const AeExemplar*>(reader.here());
    reader.Skip(count * sizeof(AeExemplar));
    const AeExemplarDebugInfo* debug = nullptr;
    if (has_debug) {
      debug = reinterpret_cast<const AeExemplarDebugInfo*>(reader.here());
      reader.Skip(count * sizeof(AeExemplarDebugInfo));
    }
    lists_[mode].Set(count, false, model, debug);
  }
  // A wrong count earlier would leave the reader somewhere else, so the footer also confirms the
  // sizes.
  if (!reader.Read(&word) || word != Tag("DONE")) {
    KELP_ERROR(nullptr, "Corrupt file footer or wrong file.");
    for (AeExemplarList& list : lists_) list.Clear();
  }
}

const AeTrainingDatabase* AeTrainingDatabase::GetStaticInstance() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build one instance.
  static const AeTrainingDatabase* const instance = [] {
    const FileToc& entry = kelp_ae_training_data_create()[0];
    return new AeTrainingDatabase(
        entry.name, absl::string_view(reinterpret_cast<const char*>(entry.data), entry.size));
  }();
  return instance;
}

}  // namespace kelp
