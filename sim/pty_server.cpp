#include "sim/pty_server.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kestrin::sim {

namespace {

// How long an unplug waits for the tool to take the last reply out of the
// device before the line goes down (a hang-up throws unread input away).
constexpr int64_t kUnplugDrainMs = 1000;
// Bytes written on the controlling side reach the device's input queue a
// moment later; until then the queue looks empty.
constexpr int64_t kUnplugSettleMs = 20;
constexpr int64_t kUnplugRecheckMs = 5;

int BaudOf(speed_t s) {
  switch (s) {
    case B50: return 50;
    case B75: return 75;
    case B110: return 110;
    case B134: return 134;
    case B150: return 150;
    case B200: return 200;
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B1800: return 1800;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    case B460800: return 460800;
    case B921600: return 921600;
    default: return 0;
  }
}

// The failure of the call `what`, in the system's words.
Error SystemError(const std::string& what) { return Error::FromErrno(errno, what + ": " + std::strerror(errno)); }

}  // namespace

PtyServer::PtyServer(const SimOptions& options, std::FILE* log)
    : options_(options), log_(log), model_(options.reader), faults_(options.faults) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  start_ = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

PtyServer::~PtyServer() { tearDown(); }

int64_t PtyServer::nowMs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 - start_;
}

void PtyServer::logLine(const std::string& text) {
  std::fprintf(log_, "%lld %s\n", static_cast<long long>(nowMs()), text.c_str());
  std::fflush(log_);
}

Result<void> PtyServer::setUp() {
  // Signals arrive on a descriptor, so that the poll loop sees them.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return SystemError("sigprocmask");
  signals_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals_ < 0) return SystemError("signalfd");
  signal(SIGPIPE, SIG_IGN);

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master_ < 0) return SystemError("posix_openpt");
  if (grantpt(master_) != 0) return SystemError("grantpt");
  if (unlockpt(master_) != 0) return SystemError("unlockpt");
  const char* name = ptsname(master_);
  if (!name) return SystemError("ptsname");
  device_ = name;

  // The simulator holds the device side open itself: without it, a read on the
  // controlling side fails (EIO) whenever the tool has the port closed.
  slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (slave_ < 0) return SystemError("open " + device_);
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return SystemError("tcgetattr");
  cfmakeraw(&t);  // no echo, no line editing: bytes pass as they are
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return SystemError("tcsetattr");

  struct stat st {};
  if (lstat(options_.link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return Error(Error::Kind::Exists, options_.link + " exists and is not a symbolic link");
    if (unlink(options_.link.c_str()) != 0) return SystemError("unlink " + options_.link);
  }
  if (symlink(device_.c_str(), options_.link.c_str()) != 0)
    return SystemError("symlink " + options_.link);
  linked_ = true;
  logLine("START " + device_ + " " + std::to_string(model_.speed()));
  if (options_.reader.scene)
    logLine("SCENE " + std::to_string(options_.reader.scene->tags.size()) + " " + std::to_string(options_.reader.seed));
  return {};
}

void PtyServer::tearDown() {
  if (linked_) {
    // Only our own link: someone may have put another one there meanwhile.
    char target[4096];
    const ssize_t n = readlink(options_.link.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == device_) unlink(options_.link.c_str());
    linked_ = false;
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (signals_ >= 0) close(signals_);
  master_ = slave_ = signals_ = -1;
}

int PtyServer::lineBaud() const {
  // Terminal settings asked on the controlling side are those of the device
  // side: this is the speed the tool set. Parity is not compared: the Linux
  // pseudo-terminal driver clears PARENB whatever the tool asked for.
  termios t{};
  if (tcgetattr(master_, &t) != 0) return 0;
  return BaudOf(cfgetospeed(&t));
}

void PtyServer::onBytes(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (auto frame = scanner_.feed(static_cast<uint8_t>(data[i]))) onFrame(*frame);
  }
}

void PtyServer::onFrame(const link::CommandScanner::Command& frame) {
  const int baud = lineBaud();
  std::string line = "RX " + LogText(frame.text) + (frame.checksumOk ? " ok " : " badsum ") +
                     std::to_string(baud);
  if (baud != model_.baud() && !faults_.gone()) {
    logLine(line + " speed-mismatch");
    return;
  }
  const int speedBefore = model_.speed();
  model_.setTime(nowMs());
  const std::optional<std::string> reply = model_.respond(frame);
  std::vector<std::string> applied;
  const Plan plan = faults_.plan(frame.text, reply, &applied);
  bool answered = false;
  for (const Piece& p : plan) answered = answered || !p.bytes.empty();
  line += answered ? " answered" : " silent";
  if (!applied.empty()) {
    line += " faults=";
    for (size_t i = 0; i < applied.size(); ++i) line += (i ? "," : "") + applied[i];
  }
  logLine(line);
  if (model_.speed() != speedBefore) logLine("SPEED " + std::to_string(model_.speed()));
  schedule(plan);
}

void PtyServer::schedule(const Plan& plan) {
  int64_t at = nowMs();
  for (const Piece& p : plan) {
    at += p.delayMs;
    timers_.emplace(at, p);
  }
}

void PtyServer::flushOut() {
  while (!out_.empty()) {
    const ssize_t n = write(master_, out_.data(), out_.size());
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
      lastWriteMs_ = nowMs();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // full (EAGAIN): poll says when it takes more
    }
  }
}

bool PtyServer::tryUnplug() {
  if (unplugSince_ < 0) unplugSince_ = nowMs();
  flushOut();
  int unread = 0;
  if (ioctl(slave_, TIOCINQ, &unread) != 0) unread = 0;
  const bool settling = lastWriteMs_ >= 0 && nowMs() - lastWriteMs_ < kUnplugSettleMs;
  if ((unread > 0 || !out_.empty() || settling) && nowMs() - unplugSince_ < kUnplugDrainMs) {
    timers_.emplace(nowMs() + kUnplugRecheckMs, Piece{0, {}, true});
    return false;
  }
  logLine("UNPLUG");
  tearDown();
  return true;
}

bool PtyServer::fireDue() {
  while (!timers_.empty() && timers_.begin()->first <= nowMs()) {
    const Piece p = timers_.begin()->second;
    timers_.erase(timers_.begin());
    if (p.vanish) {
      if (tryUnplug()) return true;
      continue;
    }
    out_ += p.bytes;
    flushOut();
  }
  return false;
}

int PtyServer::run() {
  char buf[4096];
  for (;;) {
    if (fireDue()) return 0;
    int timeout = -1;
    if (!timers_.empty()) timeout = static_cast<int>(std::max<int64_t>(0, timers_.begin()->first - nowMs()));
    pollfd fds[2] = {{signals_, POLLIN, 0}, {master_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0}};
    const int r = poll(fds, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      logLine(std::string("ERROR poll: ") + std::strerror(errno));
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si{};
      if (read(signals_, &si, sizeof si) > 0) {
        logLine("STOP");
        tearDown();
        return 0;
      }
    }
    if (fds[1].revents & POLLOUT) flushOut();
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        onBytes(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Cannot happen while the device side is held open; never spin on it.
        logLine(std::string("ERROR read: ") + (n == 0 ? "end of file" : std::strerror(errno)));
        tearDown();
        return 1;
      }
    }
  }
}

}  // namespace kestrin::sim
