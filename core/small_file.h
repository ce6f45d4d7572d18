// Files read whole that a person names (the settings file, the MQTT password
// file): only a regular file is opened, and only one of a sane size. Opening a
// FIFO waits for a writer for ever, and a device such as /dev/zero never ends.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace kestrin {

// The bound of a settings or password file.
inline constexpr int64_t kSmallFileMaxBytes = 1024 * 1024;

// Why `path` may not be read as a small file (not there, not a regular file,
// larger than `maxBytes`); no error when it may. Looks without opening it.
Error SmallFileProblem(const std::string& path, int64_t maxBytes = kSmallFileMaxBytes);

// The whole file, or why it could not be read.
Result<QByteArray> ReadSmallFile(const std::string& path, int64_t maxBytes = kSmallFileMaxBytes);

}  // namespace kestrin
