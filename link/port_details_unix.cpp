// Whether a serial device opens now, without a byte sent and without its line
// settings touched: the checks QSerialPort makes before it takes a device,
// done read-only.
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/port_details.h"

namespace kestrin::link {

namespace {

// The lock file QSerialPort takes for a device: LCK..<name below /dev, with
// '/' as '_'> in the first of its lock folders that is there.
QString LockFilePath(const QString& device) {
  QString name = device;
  if (name.startsWith(QLatin1String("/dev/"))) name = name.mid(5);
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString file = QStringLiteral("/LCK..") + name;
  for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                          "/var/lock/lockdev", "/run/lock"}) {
    const QString folder = QString::fromLatin1(dir);
    const QFileInfo info(folder);
    if (!info.isReadable()) continue;
    if (QFileInfo::exists(folder + file) || info.isWritable()) return folder + file;
  }
  return {};
}

// Busy when a lock file's process still runs.
Result<void> CheckLockFile(const QString& device) {
  const QString path = LockFilePath(device);
  if (path.isEmpty() || !QFileInfo::exists(path)) return {};
  QLockFile lock(path);
  qint64 pid = 0;
  QString host, app;
  if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0) return {};
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return {};
  return Error(Error::Kind::Busy,
               "locked by process " + std::to_string(pid) + (app.isEmpty() ? "" : " (" + app.toStdString() + ")"));
}

// A device that is no terminal.
Error NotSerial() { return Error(Error::Kind::Malformed, std::strerror(ENOTTY)); }

}  // namespace

Result<void> ProbePort(const std::string& device) {
  // Only a character device can be a terminal; anything else is not opened
  // at all (a FIFO would be, and would wait for its other end).
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) return NotSerial();
  if (Result<void> unlocked = CheckLockFile(QString::fromStdString(device)); !unlocked) return unlocked;
  // No controlling terminal, no waiting for the carrier; nothing is written
  // and no termios call is made, so the line keeps its settings.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case EBUSY: return Error(Error::Kind::Busy, std::strerror(err));
      case EACCES:
      case EPERM: return Error(Error::Kind::Denied, std::strerror(err));
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR: return Error(Error::Kind::NotFound, std::strerror(err));
      default: return Error(Error::Kind::System, std::strerror(err));
    }
  }
  // A character device that is no terminal (/dev/null, /dev/zero): every
  // command on it fails with ENOTTY.
  if (!::isatty(fd)) {
    ::close(fd);
    return NotSerial();
  }
  // Programs that lock with flock() instead of a lock file.
  Result<void> free;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) free = Error(Error::Kind::Busy, "locked by another program");
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return free;
}

}  // namespace kestrin::link
