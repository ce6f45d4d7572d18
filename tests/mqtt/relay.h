// A TCP relay on a free loopback port in front of the broker, to take the
// network away: hold() stops passing the client's bytes on (as a network that
// has gone quiet), cut() then closes every relayed connection and discards
// what was held, so that whatever the client had in flight is lost for sure.
#pragma once

#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class Relay : public QObject {
 public:
  explicit Relay(quint16 target) : target_(target) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* client = server_.nextPendingConnection()) {
        ++accepted_;
        auto* upstream = new QTcpSocket(client);
        pairs_.append(std::pair(QPointer(client), QPointer(upstream)));
        connect(client, &QTcpSocket::readyRead, this, [this, client, upstream] {
          if (!holding_) upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::connected, this, [this, client, upstream] {
          if (!holding_) upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::readyRead, this, [client, upstream] { client->write(upstream->readAll()); });
        connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        upstream->connectToHost(QHostAddress::LocalHost, target_);
      }
    });
  }

  quint16 port() const { return server_.serverPort(); }
  // Connections taken so far.
  int accepted() const { return accepted_; }
  void hold() { holding_ = true; }
  // New bytes pass again (what was held stays held).
  void release() { holding_ = false; }
  // Closes every relayed connection at once (held bytes are dropped) and relays again.
  void cut() {
    for (const auto& [client, upstream] : pairs_) {
      if (client) client->abort();
      if (upstream) upstream->abort();
    }
    pairs_.clear();
    holding_ = false;
  }

 private:
  quint16 target_;
  QTcpServer server_;
  bool holding_ = false;
  int accepted_ = 0;
  QList<std::pair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> pairs_;
};
