#include "core/memory_file.h"

namespace kestrin {

// No files in memory on this system: valid() is false and callers use a
// temporary file.
MemoryFile::MemoryFile(const QByteArray&) {}
MemoryFile::~MemoryFile() = default;

}  // namespace kestrin
