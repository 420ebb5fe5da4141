/*
 * Fills a protobuf message from the bytes of a file or of an embedded table entry. Both overloads
 * fetch the bytes, parse them and report a failure of either step as a status.
 */
#include "base/proto_utils.h"

#include "absl/strings/str_cat.h"
#include "base/file.h"

namespace kelp {

absl::Status GetBinaryProto(const std::string& path, google::protobuf::MessageLite* message) {
  absl::StatusOr<std::string> bytes = LoadFileToString(path);
  if (!bytes.ok()) return bytes.status();
  // Parsing clears the message first, so its earlier contents are lost even when the parse fails.
  if (!message->ParseFromString(*bytes)) {
    return absl::FailedPreconditionError(absl::StrCat("Could not parse file contents of ", path,
                                                      " as wire-format protobuf of type ",
                                                      message->GetTypeName()));
  }
  return absl::OkStatus();
}

absl::Status GetBinaryProto(const FileToc* toc, const std::string& name,
                            google::protobuf::MessageLite* message) {
  const absl::string_view bytes = GetContents(toc, name);
  // A null pointer, not a zero size, marks a missing entry. An empty entry with a non-null pointer
  // goes on to the parser, which accepts zero bytes for a message without required fields.
  if (bytes.data() == nullptr) {
    return absl::NotFoundError(absl::StrCat("Could not read file from FileToc: ", name));
  }
  if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Could not parse file contents of: ", name,
        " when read from FileToc as wire-format protobuf of type ", message->GetTypeName()));
  }
  return absl::OkStatus();
}

}  // namespace kelp
