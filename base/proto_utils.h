// Reading binary protobuf messages from files and embedded tables.
#pragma once

#include <string>

#include "absl/status/status.h"
#include "base/file_toc.h"
#include "google/protobuf/message_lite.h"

namespace kelp {

// Parses the file at `path` into `message`. File errors are passed on; bytes that do not parse
// give FAILED_PRECONDITION naming the path and the message type. Never logs.
absl::Status GetBinaryProto(const std::string& path, google::protobuf::MessageLite* message);

// Parses the table entry `name`: NOT_FOUND when absent, FAILED_PRECONDITION when unparsable.
absl::Status GetBinaryProto(const FileToc* toc, const std::string& name,
                            google::protobuf::MessageLite* message);

}  // namespace kelp
