/*
 * Converts exposure exemplars between an editable text form and the packed binary database. Text
 * is parsed line by line into one list per type; serializing then checks each list, orders it
 * through an index permutation and appends raw record bytes to a string. Formatting turns the
 * lists back into text and drops debug records, so a set that passes through text comes back
 * without them. Bad input returns an InvalidArgument status and no partial result.
 */
#include "build_tools/training_db_writer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace kelp {
namespace {

void AppendWord(std::string* out, uint32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);  // The format is little-endian, as is every target.
  out->append(bytes, 4);
}

}  // namespace

absl::StatusOr<std::string> SerializeAeTrainingDatabase(AeTrainingData data) {
  // Layout: magic, fingerprint and type count, then for each type a record count, a 0 or 1 debug
  // flag, the exemplars and, if flagged, the debug records. An empty list still writes its two
  // words.
  std::string out = "KELP";
  AppendWord(&out, data.fingerprint);
  AppendWord(&out, kAeTypeCount);
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    std::vector<AeExemplar>& exemplars = data.exemplars[mode];
    std::vector<AeExemplarDebugInfo>& debug = data.debug[mode];
    if (exemplars.size() > size_t{kMaxExemplarsPerType}) {
      return absl::InvalidArgumentError(absl::StrCat(ToText(AeType(mode)), " list has ",
                                                     exemplars.size(), " exemplars; at most ",
                                                     kMaxExemplarsPerType, " fit"));
    }
    // The sorted exemplar indices also index the debug list below, so a shorter one would be read
    // past its end.
    if (!debug.empty() && debug.size() != exemplars.size()) {
      return absl::InvalidArgumentError(absl::StrCat(ToText(AeType(mode)), " list has ",
                                                     debug.size(), " debug records for ",
                                                     exemplars.size(), " exemplars"));
    }
    // Sorting indices instead of records lets one permutation reorder both lists: brightnesses 3,
    // 1, 2 give the order 1, 2, 0.
    std::vector<size_t> order(exemplars.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return exemplars[a].log_scene_brightness < exemplars[b].log_scene_brightness;
    });
    AppendWord(&out, static_cast<uint32_t>(exemplars.size()));
    AppendWord(&out, debug.empty() ? 0 : 1);
    // Records are copied byte for byte, so the in-memory layout of the struct is the file layout,
    // and changing the struct changes the format.
    for (size_t i : order)
      out.append(reinterpret_cast<const char*>(&exemplars[i]), sizeof(AeExemplar));
    if (!debug.empty()) {
      for (size_t i : order) {
        out.append(reinterpret_cast<const char*>(&debug[i]), sizeof(AeExemplarDebugInfo));
      }
    }
  }
  out += "DONE";
  return out;
}

absl::StatusOr<AeTrainingData> ParseAeTrainingText(absl::string_view text) {
  AeTrainingData data;
  int line_number = 0;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    // Counted before blank and comment lines are skipped, so errors give the 1-based line of the
    // whole text.
    ++line_number;
    line = absl::StripAsciiWhitespace(line);
    if (line.empty() || line[0] == '#') continue;
    const std::vector<absl::string_view> fields = absl::StrSplit(line, ' ', absl::SkipEmpty());
    auto error = [&](absl::string_view what) {
      return absl::InvalidArgumentError(absl::StrCat("line ", line_number, ": ", what));
    };
    if (fields[0] == "fingerprint") {
      if (fields.size() != 2 || !absl::SimpleAtoi(fields[1], &data.fingerprint)) {
        return error("expected: fingerprint N");
      }
      continue;
    }
    int mode;
    if (fields[0] == "short") {
      mode = kHdrShort;
    } else if (fields[0] == "long") {
      mode = kHdrLong;
    } else {
      return error(absl::StrCat("unknown record type '", fields[0], "'"));
    }
    // The 6 covers the type word, four floats and the face field; features start at fields[6].
    if (fields.size() != 6 + AeFeatures::kSize) {
      return error(
          absl::StrCat("expected ", 6 + AeFeatures::kSize, " fields, got ", fields.size()));
    }
    AeExemplar e = {};
    uint32_t faces = 0;
    if (!absl::SimpleAtof(fields[1], &e.avg_ldr_value) ||
        !absl::SimpleAtof(fields[2], &e.log_scene_brightness) ||
        !absl::SimpleAtof(fields[3], &e.histogram_shift) ||
        !absl::SimpleAtof(fields[4], &e.fraction_pixels_clipped) ||
        !absl::SimpleAtoi(fields[5], &faces)) {
      return error("bad number");
    }
    e.has_faces = faces;
    for (int k = 0; k < AeFeatures::kSize; ++k) {
      int value;
      // Parsed as int and range-checked first, because the cast below would turn 40000 into
      // -25536.
      if (!absl::SimpleAtoi(fields[6 + k], &value) || value < -32768 || value > 32767) {
        return error(absl::StrCat("bad feature ", k));
      }
      e.features.vector[k] = static_cast<int16_t>(value);
    }
    data.exemplars[mode].push_back(e);
  }
  return data;
}

// Lines come out grouped by type, in list order within each; interleaving and comments of a parsed
// source are not kept.
std::string FormatAeTrainingText(const AeTrainingData& data) {
  std::string out = absl::StrCat("fingerprint ", data.fingerprint, "\n");
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    for (const AeExemplar& e : data.exemplars[mode]) {
      // Nine significant digits give every float back exactly.
      absl::StrAppend(
          &out, mode == kHdrShort ? "short" : "long",
          absl::StrFormat(" %.9g %.9g %.9g %.9g %d", e.avg_ldr_value, e.log_scene_brightness,
                          e.histogram_shift, e.fraction_pixels_clipped, e.has_faces));
      for (int16_t v : e.features.vector) absl::StrAppend(&out, " ", v);
      out += "\n";
    }
  }
  return out;
}

}  // namespace kelp
