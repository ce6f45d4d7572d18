// The live events' clients: each has a bounded queue of its own, so that a
// client that does not keep up is dropped (its connection ended; the page's
// EventSource opens it again and fetches the state afresh) instead of
// being buffered without bound.
#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin::site {

class LiveClient {
 public:
  // The next text to send: the events waiting, a keep-alive comment after
  // keepAliveMs without one, or empty when the client is to end.
  QByteArray next(int keepAliveMs);

 private:
  friend class LiveHub;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QByteArray> queue_;
  bool ended_ = false;
};

class LiveHub {
 public:
  LiveHub(size_t maxClients, size_t maxQueued) : maxClients_(maxClients), maxQueued_(maxQueued) {}
  // A new client; null when there are maxClients already, or after endAll().
  std::shared_ptr<LiveClient> join();
  void leave(const std::shared_ptr<LiveClient>& client);
  // One event to every client: "event: NAME\ndata: JSON\n\n".
  void send(const QByteArray& name, const QByteArray& json);
  // Ends every client and takes no more (the server stops).
  void endAll();
  size_t clients() const;
  qint64 dropped() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<LiveClient>> clients_;
  const size_t maxClients_;
  const size_t maxQueued_;
  qint64 dropped_ = 0;
  bool ended_ = false;
};

}  // namespace kestrin::site
