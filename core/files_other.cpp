// Files in memory, file stamps and the boot's identity elsewhere
// (memory_file.h, file_stamp.h, boot_id.h).
#include "core/boot_id.h"
#include "core/file_stamp.h"
#include "core/memory_file.h"

#include <chrono>
#include <filesystem>

namespace kestrin {

// No files in memory on this system: valid() is false and callers use a
// temporary file.
MemoryFile::MemoryFile(const QByteArray&) {}
MemoryFile::~MemoryFile() = default;

// Size and modification time only: what every system keeps.
std::optional<FileStamp> StampOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return FileStamp{0, 0, static_cast<int64_t>(size),
                   std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count(), 0, 0, 0};
}

// Not told here.
QByteArray BootId() { return {}; }

}  // namespace kestrin
