/*
 * Fans live events out to server-sent event clients: send formats one event and appends it to each
 * client's queue, and each connection drains its own queue through LiveClient::next. send and
 * endAll take the hub lock, then each client's lock; next takes only the client's lock.
 */
#include "site/sse.h"

#include <algorithm>
#include <chrono>

namespace kestrin::site {

QByteArray LiveClient::next(int keepAliveMs) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(keepAliveMs), [this] { return ended_ || !queue_.empty(); });
  // ended_ is checked before the queue, so texts still queued when a client is ended are never
  // sent; the empty result tells the caller to close the connection.
  if (ended_) return {};
  if (queue_.empty()) return ": keep-alive\n\n";
  QByteArray out;
  // All queued texts are joined in arrival order, so one call can return several events.
  while (!queue_.empty()) {
    out += queue_.front();
    queue_.pop_front();
  }
  return out;
}

std::shared_ptr<LiveClient> LiveHub::join() {
  std::lock_guard lock(mu_);
  // After endAll nothing can join, and at the limit the caller gets null and must refuse the
  // connection.
  if (ended_ || clients_.size() >= maxClients_) return nullptr;
  clients_.push_back(std::make_shared<LiveClient>());
  return clients_.back();
}

void LiveHub::leave(const std::shared_ptr<LiveClient>& client) {
  std::lock_guard lock(mu_);
  // A client that has already been removed (dropped or ended) is simply not found, and nothing
  // changes.
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void LiveHub::send(const QByteArray& name, const QByteArray& json) {
  const QByteArray text = "event: " + name + "\ndata: " + json + "\n\n";
  std::lock_guard lock(mu_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    LiveClient& c = **it;
    std::lock_guard clientLock(c.mu_);
    // With maxQueued texts already waiting, the event is not added: the client is ended, counted
    // in dropped_ and removed, and its next() returns empty.
    if (c.queue_.size() >= maxQueued_) {
      c.ended_ = true;  // too slow: dropped, not buffered
      c.cv_.notify_all();
      ++dropped_;
      it = clients_.erase(it);
      continue;
    }
    c.queue_.push_back(text);
    c.cv_.notify_all();
    ++it;
  }
}

void LiveHub::endAll() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (const auto& c : clients_) {
    std::lock_guard clientLock(c->mu_);
    c->ended_ = true;
    c->cv_.notify_all();
  }
  // Every ended client is removed here, so a later leave() finds nothing to remove.
  clients_.clear();
}

size_t LiveHub::clients() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

qint64 LiveHub::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace kestrin::site
