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

// A lock file whose process still runs.
bool LockedByLiveProcess(const QString& device, std::string* reason) {
  const QString path = LockFilePath(device);
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  QLockFile lock(path);
  qint64 pid = 0;
  QString host, app;
  if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  *reason = "locked by process " + std::to_string(pid) + (app.isEmpty() ? "" : " (" + app.toStdString() + ")");
  return true;
}

}  // namespace

PortDetails::State ProbePortState(const std::string& device, std::string* reason) {
  // Only a character device can be a terminal; anything else is not opened
  // at all (a FIFO would be, and would wait for its other end).
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) {
    *reason = std::strerror(ENOTTY);
    return PortDetails::NotSerial;
  }
  if (LockedByLiveProcess(QString::fromStdString(device), reason)) return PortDetails::Busy;
  // No controlling terminal, no waiting for the carrier; nothing is written
  // and no termios call is made, so the line keeps its settings.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *reason = std::strerror(err);
    switch (err) {
      case EBUSY: return PortDetails::Busy;
      case EACCES:
      case EPERM: return PortDetails::Denied;
      case ENOENT:
      case ENXIO:
      case ENODEV:
      case ENOTDIR: return PortDetails::Missing;
      default: return PortDetails::Unknown;
    }
  }
  // A character device that is no terminal (/dev/null, /dev/zero): every
  // command on it fails with ENOTTY.
  if (!::isatty(fd)) {
    ::close(fd);
    *reason = std::strerror(ENOTTY);
    return PortDetails::NotSerial;
  }
  // Programs that lock with flock() instead of a lock file.
  PortDetails::State state = PortDetails::Free;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      state = PortDetails::Busy;
      *reason = "locked by another program";
    }
  } else {
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  if (state == PortDetails::Free) reason->clear();
  return state;
}

}  // namespace kestrin::link
