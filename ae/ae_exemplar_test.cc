/*
 * Checks how exemplars score against each other and how training data passes between its text,
 * binary and loaded forms. The scoring tests start from one synthetic exemplar and change little
 * in the other, so that the expected score can be worked out by hand. The database tests serialise
 * a small AeTrainingData, place the bytes in an aligned buffer and load them from there, or damage
 * a good file first. Expected scores rely on --ae_smoothness at its default of 1, which makes the
 * maximum 40.
 */
#include "ae/ae_exemplar.h"

#include <cstring>
#include <string>

#include "ae/ae_training_database.h"
#include "ae/testing/fixtures.h"
#include "base/testing/captured_stderr.h"
#include "build_tools/training_db_writer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace kelp {
namespace {

using ::testing::HasSubstr;

// Bins rise by 100 per index, so two exemplars with different `base` differ by the same amount in
// each bin. What is not set stays zero: nothing clipped, no faces.
AeExemplar Exemplar(float lsb, int16_t base, float avg = 100) {
  AeExemplar e = {};
  e.avg_ldr_value = avg;
  e.log_scene_brightness = lsb;
  for (int k = 0; k < AeFeatures::kSize; ++k) e.features.vector[k] = int16_t(base + 100 * k);
  return e;
}

TEST(CompareAeHistogramsTest, IdenticalScenesScoreTheMaximum) {
  const AeExemplar a = Exemplar(1, 0);
  AeExemplar b = a;
  // Equal histograms have distance 0, and 1 / (0 / 1024 + 1 / 40) is 40.
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrShort), 40.0f);
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrLong), 40.0f);
  // Faces in just one of the two scale the score by 0.7 for short and 0.85 for long: 40 becomes 28
  // and 34.
  b.has_faces = 1;
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrShort), 28.0f);
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrLong), 34.0f);
}

// The histograms are equal, so the brightness gap alone decides. Beyond 2.5 for short or 2.0 for
// long the score is set to exactly 0, not merely made small.
TEST(CompareAeHistogramsTest, BrightnessWindowPerType) {
  const AeExemplar a = Exemplar(0, 0);
  EXPECT_EQ(CompareAeHistograms(a, Exemplar(2.6f, 0), kHdrShort), 0.0f);
  EXPECT_GT(CompareAeHistograms(a, Exemplar(2.4f, 0), kHdrShort), 0.0f);
  EXPECT_EQ(CompareAeHistograms(a, Exemplar(2.1f, 0), kHdrLong), 0.0f);
}

TEST(CompareAeHistogramsTest, ShortTypeAlignsAndIgnoresClippedBins) {
  // Half clipped: max bin 7, alignment at bin 8, compared bins 0-7, 14-18 and 22-25.
  AeExemplar a = Exemplar(0, 0);
  // Setting one side is enough, as the larger clipped fraction of the two is used: (1 - 0.5) * 13
  // = 6.5 rounds to 7, and 8 * 0.95 = 7.6 rounds to alignment bin 8.
  a.fraction_pixels_clipped = 0.5f;
  AeExemplar b = Exemplar(0, -300);  // Offset everywhere: removed by the alignment.
  for (int k : {8, 9, 10, 11, 12, 13, 19, 20, 21, 26, 27}) b.features.vector[k] = 9999;
  // Bin 8 is not compared but supplies the offset, so it needs a sensible value again: 800 - 500 =
  // 300, which cancels the -300 base in the compared bins.
  b.features.vector[8] = int16_t(a.features.vector[8] - 300);
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrShort), 40.0f);
  // The long type does not align: the offset costs score.
  EXPECT_LT(CompareAeHistograms(a, b, kHdrLong), 40.0f);
  // A difference inside the compared bins does too.
  b.features.vector[3] += 1024;
  EXPECT_LT(CompareAeHistograms(a, b, kHdrShort), 40.0f);
}

TEST(AeExemplarTest, HighFrequencyStrength) {
  AeExemplar flat = {};
  for (int k = 0; k < 14; ++k) flat.features.vector[k] = 500;
  for (int k = 22; k < 28; ++k) flat.features.vector[k] = 500;
  EXPECT_EQ(flat.ComputeHighFrequencyStr(), 0.0f);
  // The added 1966 is averaged over six bins and divided by 32767, which gives 0.01. The tolerance
  // covers the integer division.
  flat.features.vector[22] = 500 + 6 * 32767 / 100;
  EXPECT_NEAR(flat.ComputeHighFrequencyStr(), 0.01f, 1e-4f);
}

std::string Database(AeTrainingData data) {
  auto bytes = SerializeAeTrainingDatabase(std::move(data));
  EXPECT_TRUE(bytes.ok()) << bytes.status();
  return *bytes;
}

using testing::AlignedBytes;

TEST(AeTrainingDatabaseTest, WriterSortsAndLoaderReadsInPlace) {
  AeTrainingData data;
  data.fingerprint = 4173242613u;
  // The target values 1, 2 and 3 serve as tags: sorted by brightness (-2, 0.5, 3) they must come
  // back as 2, 3, 1.
  data.exemplars[kHdrShort] = {Exemplar(3, 0, 1), Exemplar(-2, 0, 2), Exemplar(0.5f, 0, 3)};
  data.exemplars[kHdrLong] = {Exemplar(1, 0, 7)};
  AeExemplarDebugInfo d = {};
  data.debug[kHdrLong] = {d};
  const AlignedBytes copy(Database(data));
  // A 12-byte header, then for each list 8 bytes ahead of its records, and 4 bytes of footer. Only
  // the long list carries a 140-byte debug record.
  EXPECT_EQ(copy.view().size(), 12 + 8 + 3 * 76 + 8 + 76 + 140 + 4);
  const AeTrainingDatabase db("test.dat", copy.view());
  EXPECT_EQ(db.fingerprint(), 4173242613u);
  const AeExemplarList& s = db.list(kHdrShort);
  ASSERT_EQ(s.count(), 3);
  EXPECT_EQ(s.model()[0].avg_ldr_value, 2);
  EXPECT_EQ(s.model()[1].avg_ldr_value, 3);
  EXPECT_EQ(s.model()[2].avg_ldr_value, 1);
  // The first record follows 12 + 8 bytes. The list points into the buffer, so the buffer must
  // outlive the database.
  EXPECT_EQ(reinterpret_cast<const char*>(s.model()), copy.view().data() + 20);  // In place.
  EXPECT_FALSE(s.HasDebug());
  EXPECT_TRUE(db.list(kHdrLong).HasDebug());
}

// The generator checks its output through the writer: what the writer refuses, no build embeds.
TEST(AeTrainingDatabaseTest, WriterRefusesWhatTheFormatCannotHold) {
  // The limit is inclusive: 32768 exemplars still serialise, one more is refused.
  AeTrainingData full;
  full.exemplars[kHdrLong].assign(kMaxExemplarsPerType, Exemplar(0, 0));
  EXPECT_TRUE(SerializeAeTrainingDatabase(full).ok());
  full.exemplars[kHdrLong].push_back(Exemplar(0, 0));
  const auto too_many = SerializeAeTrainingDatabase(full);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.status().message(), "long list has 32769 exemplars; at most 32768 fit");

  // Debug records may be absent altogether, but if there are some, their number must match the
  // exemplars.
  AeTrainingData mismatched;
  mismatched.exemplars[kHdrShort] = {Exemplar(0, 0)};
  mismatched.debug[kHdrShort].resize(2);
  const auto unpaired = SerializeAeTrainingDatabase(mismatched);
  ASSERT_FALSE(unpaired.ok());
  EXPECT_EQ(unpaired.status().message(), "short list has 2 debug records for 1 exemplars");
}

TEST(AeTrainingDatabaseTest, CorruptDataLoadsEmptyWithOneMessage) {
  AeTrainingData data;
  data.exemplars[kHdrShort] = {Exemplar(0, 0)};
  data.exemplars[kHdrLong] = {Exemplar(0, 0), Exemplar(1, 0)};
  const std::string good = Database(data);
  auto with_word = [&](size_t offset, uint32_t word) {
    std::string bad = good;
    std::memcpy(&bad[offset], &word, 4);
    return bad;
  };
  struct Case {
    std::string bytes;
    const char* message;
  };
  // The patched words are the number of lists at offset 8, the short list's count at 12, and the
  // long list's count after one 76-byte record. A count of 40000 is above the limit of 32768.
  const Case cases[] = {
      {"KELQ" + good.substr(4), "ERROR: AeTrainingDatabase: Corrupt file header or wrong file.\n"},
      {with_word(8, 3),
       "ERROR: AeTrainingDatabase: Wrong # of AE training instances (3; expected "
       "2).\n"},
      {with_word(12 + 8 + 76, 3),
       "ERROR: AeTrainingDatabase: ERROR: AeTrainingDatabase initialization failed. FileToc "
       "containing AeTrainingDatabase data is either corrupt or out of date. Data for AE mode long "
       "claims to have 3 tagged training examples.\n"},
      {with_word(12, 40000), "Data for AE mode short claims to have 40000 tagged"},
      {good.substr(0, good.size() - 4),
       "ERROR: AeTrainingDatabase: Corrupt file footer or wrong "
       "file.\n"},
      {good.substr(0, 2), "Corrupt file header"},
  };
  for (const Case& c : cases) {
    const AlignedBytes copy(c.bytes);
    // Loading happens in the constructor, so capturing has to start before it.
    kelp::CaptureStderr();
    const AeTrainingDatabase db("bad.dat", copy.view());
    EXPECT_THAT(kelp::GetCapturedStderr(), HasSubstr(c.message));
    // Both lists must be empty even when just the long one is damaged: a half-loaded database is
    // not kept.
    EXPECT_EQ(db.list(kHdrShort).count(), 0) << c.message;
    EXPECT_EQ(db.list(kHdrLong).count(), 0) << c.message;
  }
}

TEST(AeTrainingDatabaseDeathTest, MisalignedDataStops) {
  const AlignedBytes copy(Database(AeTrainingData{}));
  // The extra leading byte is cut off again by substr(1), so the content is intact and only its
  // address is off by one.
  std::string shifted = " " + std::string(copy.view());
  const AlignedBytes padded(shifted);
  EXPECT_DEATH(AeTrainingDatabase("odd.dat", padded.view().substr(1)), "is not 32-bit aligned.");
}

// The embedded database: the counts and ranges the training promises, each list sorted.
TEST(AeTrainingDatabaseTest, EmbeddedDatabaseHoldsTheTrainedExemplars) {
  const AeTrainingDatabase* db = AeTrainingDatabase::GetStaticInstance();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db, AeTrainingDatabase::GetStaticInstance());
  EXPECT_NE(db->fingerprint(), 0u);
  EXPECT_GE(db->list(kHdrShort).count(), 3000);
  EXPECT_GE(db->list(kHdrLong).count(), 9000);
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    const AeExemplarList& list = db->list(AeType(mode));
    float lowest = 1e9f, highest = -1e9f;
    for (int i = 0; i < list.count(); ++i) {
      const AeExemplar& e = list.model()[i];
      ASSERT_GE(e.avg_ldr_value, 0.0f);
      ASSERT_LE(e.avg_ldr_value, 255.0f);
      ASSERT_GE(e.fraction_pixels_clipped, 0.0f);
      ASSERT_LE(e.fraction_pixels_clipped, 1.0f);
      if (i > 0) {
        // Equal neighbours are allowed; only a decrease breaks the order.
        ASSERT_LE(list.model()[i - 1].log_scene_brightness, e.log_scene_brightness);
      }
      lowest = std::min(lowest, e.log_scene_brightness);
      highest = std::max(highest, e.log_scene_brightness);
    }
    EXPECT_LE(lowest, -9.0f) << ToText(AeType(mode));
    EXPECT_GE(highest, 8.0f) << ToText(AeType(mode));
  }
}

TEST(TrainingTextTest, ParsesRecordsAndReportsBadLines) {
  // The bins run from -5 to 22, which covers negative values and makes the last one, 27 - 5 = 22,
  // easy to check.
  std::string line = "short 100 -1.5 4 0.1 1";
  for (int k = 0; k < 28; ++k) line += " " + std::to_string(k - 5);
  auto data = ParseAeTrainingText("# comment\nfingerprint 7\n\n" + line + "\n");
  ASSERT_TRUE(data.ok()) << data.status();
  EXPECT_EQ(data->fingerprint, 7u);
  ASSERT_EQ(data->exemplars[kHdrShort].size(), 1u);
  EXPECT_EQ(data->exemplars[kHdrShort][0].features.vector[27], 22);
  EXPECT_EQ(data->exemplars[kHdrShort][0].has_faces, 1u);
  // The first line has an unknown type, the second a known type with too few fields.
  EXPECT_FALSE(ParseAeTrainingText("medium 1 2 3").ok());
  EXPECT_FALSE(ParseAeTrainingText("long 1 2 3").ok());
}

TEST(TrainingTextTest, FormattedTextReadsBackExactly) {
  AeTrainingData data;
  data.fingerprint = 0xdeadbeef;
  for (int i = 0; i < 3; ++i) {
    AeExemplar e = {};
    // Values such as 100 / 3 have no short decimal form, so printing too few digits would change
    // their bits.
    e.avg_ldr_value = 100.0f / 3 + i;
    e.log_scene_brightness = -8.123456789f + i;
    e.histogram_shift = 1e-7f * (i + 1);
    e.fraction_pixels_clipped = 0.1f * i;
    e.has_faces = i % 2;
    for (int k = 0; k < AeFeatures::kSize; ++k) e.features.vector[k] = int16_t(k * 1000 - 13000);
    data.exemplars[i == 0 ? kHdrShort : kHdrLong].push_back(e);
  }
  const auto parsed = ParseAeTrainingText(FormatAeTrainingText(data));
  ASSERT_TRUE(parsed.ok()) << parsed.status();
  EXPECT_EQ(parsed->fingerprint, data.fingerprint);
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    ASSERT_EQ(parsed->exemplars[mode].size(), data.exemplars[mode].size());
    for (size_t i = 0; i < data.exemplars[mode].size(); ++i) {
      // Comparing bytes is valid because the record has no padding, and it is stricter than
      // comparing floats with a tolerance.
      EXPECT_EQ(
          std::memcmp(&parsed->exemplars[mode][i], &data.exemplars[mode][i], sizeof(AeExemplar)),
          0);
    }
  }
}

}  // namespace
}  // namespace kelp
