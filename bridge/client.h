// Every client of this program's connections to a broker is made here: the
// bridge's reconnecting connection (connection.h), a request of --via
// (request_client.h) and the site console. So they all speak to the broker
// the same way: MQTT 3.1.1, a clean session, the URL's user and password, TLS
// with the URL's certificate authority or the system's, and a last will
// where one is given.
#pragma once

#include <QByteArray>

#include "bridge/broker_url.h"

struct mosquitto;
struct mosquitto_message;

namespace kestrin::mqtt {

// libmosquitto initialised, once per process. NewClient() does it.
void InitLibrary();

// A refused TCP connection: libmosquitto's TLS handshake takes the error and
// would then wait it out as a silent broker. The socket's error (hung up
// without ever having a peer: refused), or 0.
int SocketRefused(mosquitto* m);

// The callbacks a client reports to, each with the userdata given to NewClient().
struct ClientCallbacks {
  void (*connected)(mosquitto*, void* userdata, int rc) = nullptr;
  void (*disconnected)(mosquitto*, void* userdata, int rc) = nullptr;
  void (*published)(mosquitto*, void* userdata, int mid) = nullptr;
  void (*subscribed)(mosquitto*, void* userdata, int mid, int count, const int* granted) = nullptr;
  void (*message)(mosquitto*, void* userdata, const mosquitto_message* message) = nullptr;
};

struct ClientSetup {
  BrokerUrl broker;
  QByteArray clientId;  // empty: "kestrin-" and twelve random hexadecimal digits
  // Published to from a thread other than the one that runs the network loop:
  // libmosquitto must then leave the socket to the loop and wake it.
  bool threaded = false;
  unsigned maxInflight = 0;  // QoS 1 messages unacknowledged at a time; 0: libmosquitto's own
  QByteArray willTopic{};    // the last will, retained at QoS 1; empty: none
  QByteArray willPayload{};
  ClientCallbacks callbacks{};
};

// A new client, not yet connected; nullptr when there is no memory for one.
// The caller connects it and destroys it (mosquitto_destroy).
mosquitto* NewClient(const ClientSetup& setup, void* userdata);

// A client ID unique to this process and call: "kestrin-" and twelve random
// hexadecimal digits.
QByteArray RandomClientId();

}  // namespace kestrin::mqtt
