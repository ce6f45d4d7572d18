/*
 * Sends records to `fd` without blocking. write() appends to pending_, and flush() writes chunks
 * while poll reports the descriptor writable. Whatever is left enables the write notifier, which
 * calls flush() again from the event loop. end() leaves Writing, clears pending_ and calls ended_.
 * drain() pushes out the remainder at the end of the reading.
 */
#include "cli/record_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>

namespace kestrin::cli {

namespace {

// Whether the consumer has gone away from a pipe (POLLERR on its write end).
bool ConsumerGone(int fd) {
  pollfd p{fd, 0, 0};
  // A poll with no requested events still reports POLLERR, and the zero time-out means it never
  // waits.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLERR);
}

}  // namespace

RecordWriter::RecordWriter(int fd, std::function<void()> ended) : fd_(fd), ended_(std::move(ended)) {
  // A pipe that polls writable takes PIPE_BUF bytes without blocking; a
  // terminal at least 256.
  struct stat st = {};
  // A write no larger than this is taken whole by a writable descriptor, so it does not block.
  chunk_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode) ? PIPE_BUF : 256;
  writable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
  writable_->setEnabled(false);
  QObject::connect(writable_.get(), &QSocketNotifier::activated, [this] { flush(); });
  watch_.setInterval(250);
  QObject::connect(&watch_, &QTimer::timeout, [this] {
    if (state_ == Writing && ConsumerGone(fd_)) end(Closed);
  });
  watch_.start();
}

RecordWriter::~RecordWriter() = default;

void RecordWriter::end(State state, Error error) {
  // Only the first end counts: its state and error stay, and ended_ runs once.
  if (state_ != Writing) return;
  state_ = state;
  error_ = std::move(error);
  pending_.clear();
  writable_->setEnabled(false);
  watch_.stop();
  if (ended_) ended_();
}

void RecordWriter::write(const std::string& text) {
  if (state_ != Writing) return;
  // With the 4 MiB bound, a record that would take pending_ past 4194304 bytes is dropped whole
  // and never cut.
  if (pending_.size() + text.size() > kMaxPending) {
    ++dropped_;
    return;
  }
  pending_ += text;
  flush();
}

void RecordWriter::flush() {
  while (state_ == Writing && !pending_.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    const ssize_t n = ::write(fd_, pending_.data(), std::min(pending_.size(), chunk_));
    if (n < 0) {
      // On EINTR or EAGAIN the bytes stay queued, and the notifier retries them.
      if (errno == EINTR || errno == EAGAIN) break;
      if (errno == EPIPE) {
        end(Closed);
      } else {
        end(Failed, Error::FromErrno(errno));
      }
      return;
    }
    pending_.erase(0, static_cast<size_t>(n));
  }
  writable_->setEnabled(state_ == Writing && !pending_.empty());
}

bool RecordWriter::drain(int ms) {
  QElapsedTimer since;
  since.start();
  QElapsedTimer progress;
  progress.start();
  while (state_ == Writing && !pending_.empty()) {
    // With a negative ms the limit is 2000 ms since the last progress. If bytes are taken at 1500
    // ms, the clock restarts.
    const int wait = ms < 0 ? static_cast<int>(2000 - progress.elapsed()) : static_cast<int>(ms - since.elapsed());
    if (wait <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    // After a time-out the loop recomputes wait, which is then at most zero and ends it.
    if (::poll(&p, 1, wait) <= 0) continue;
    const size_t before = pending_.size();
    flush();
    if (pending_.size() < before) progress.restart();
  }
  return pending_.empty();
}

}  // namespace kestrin::cli
