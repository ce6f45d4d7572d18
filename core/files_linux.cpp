// Files in memory, file stamps and the boot's identity on Linux
// (memory_file.h, file_stamp.h, boot_id.h).
#include "core/boot_id.h"
#include "core/file_stamp.h"
#include "core/memory_file.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {

MemoryFile::MemoryFile(const QByteArray& bytes) {
  static std::atomic<long> files{0};
  fd_ = ::memfd_create("kestrin", MFD_CLOEXEC);
  if (fd_ < 0) return;
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n <= 0) return;
    done += n;
  }
  // Whole seconds apart: a time compared to the millisecond still differs.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000 + files.fetch_add(1), 0}};
  if (::futimens(fd_, times) != 0) return;
  const QString name = QStringLiteral("/proc/self/fd/%1").arg(fd_);
  if (QFileInfo(name).size() == bytes.size()) name_ = name;  // /proc is there
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), st.st_size,
                   st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

QByteArray BootId() {
  QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().trimmed();
}

}  // namespace kestrin
