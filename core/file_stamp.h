// One version of a file, to tell whether it changed since it was last read:
// new content changes the size or the modification time, a file put in place
// by rename has another identity, and anything else done to it moves the
// status-change time, where the system keeps one. Times to the nanosecond
// where the system has them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

using FileStamp = std::array<int64_t, 7>;

// Nothing when the file cannot be looked at.
std::optional<FileStamp> StampOf(const std::string& path);

}  // namespace kestrin
