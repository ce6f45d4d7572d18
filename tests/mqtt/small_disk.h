// A small file system for tests of a full disk: a tmpfs of a given size,
// mounted in a mount namespace of the calling thread's own, so that the
// processes it starts see it, nothing else on the machine does, and it goes
// with the test process whatever happens. Mounting takes root (as in CI):
// mounted() is false otherwise, and why() gives the reason to skip with.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallDisk {
 public:
  explicit SmallDisk(int kilobytes) {
    if (::geteuid() != 0) {
      why_ = QStringLiteral("mounting a small file system takes root (the tests run as root in CI)");
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = QStringLiteral("no mount namespace of the test's own: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0700";
    if (::mount("tmpfs", QFile::encodeName(mountPoint_.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
      why_ = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(QFile::encodeName(mountPoint_.path()).constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  QString why() const { return why_; }
  QString path() const { return mountPoint_.path(); }

  // Takes every block left with a file of its own. False when a write failed
  // for another reason than a full disk.
  bool fill() {
    const QByteArray name = QFile::encodeName(path() + QStringLiteral("/filler%1").arg(fillers_++));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    static const char block[4096] = {};
    ssize_t n = 0;
    while ((n = ::write(fd, block, sizeof block)) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }

 private:
  QTemporaryDir mountPoint_;  // removed after the unmount
  bool mounted_ = false;
  int fillers_ = 0;
  QString why_;
};
