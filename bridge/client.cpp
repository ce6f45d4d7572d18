/*
 * Makes every libmosquitto client of the program in one form and tells a refused connection from a
 * silent broker. NewClient initialises the library once through InitLibrary, picks a client ID,
 * then applies the protocol, inflight limit, login, will, TLS and callbacks of a ClientSetup, and
 * returns the client unconnected.
 */
#include "bridge/client.h"

#include <QRandomGenerator>
#include <QString>
#include <mosquitto.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

namespace kestrin::mqtt {

void InitLibrary() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until mosquitto_lib_init has finished.
  std::call_once(once, [] { mosquitto_lib_init(); });
}

int SocketRefused(mosquitto* m) {
  const int fd = mosquitto_socket(m);
  pollfd pfd{fd, POLLOUT, 0};
  // A zero time-out keeps poll from blocking; a socket not yet in error or hung up gives 0.
  if (fd < 0 || ::poll(&pfd, 1, 0) != 1 || !(pfd.revents & (POLLERR | POLLHUP))) return 0;
  int soError = 0;
  socklen_t len = sizeof soError;
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  // When SO_ERROR reads 0, getpeername decides: a socket that never had a peer was refused, one
  // that had one was reset.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError == 0)
    soError = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ? ECONNREFUSED : ECONNRESET;
  return soError;
}

QByteArray RandomClientId() {
  // 64 random bits shifted by 16 leave 48, at most twelve hexadecimal digits; padding keeps the
  // length fixed: 0xabc gives "kestrin-000000000abc".
  const quint64 bits = QRandomGenerator::system()->generate64() >> 16;
  return "kestrin-" + QString::number(bits, 16).rightJustified(12, QLatin1Char('0')).toUtf8();
}

mosquitto* NewClient(const ClientSetup& setup, void* userdata) {
  InitLibrary();
  const QByteArray clientId = setup.clientId.isEmpty() ? RandomClientId() : setup.clientId;
  mosquitto* m = mosquitto_new(clientId.constData(), true, userdata);
  if (!m) return nullptr;
  if (setup.threaded) mosquitto_threaded_set(m, true);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  if (setup.maxInflight > 0) mosquitto_max_inflight_messages_set(m, setup.maxInflight);
  const BrokerUrl& b = setup.broker;
  if (!b.user.isEmpty()) {
    const QByteArray user = b.user.toUtf8();
    const QByteArray password = b.password.toUtf8();
    // A password is sent only with hasPassword, so "user@" sends none and "user:@" sends an empty
    // one.
    mosquitto_username_pw_set(m, user.constData(), b.hasPassword ? password.constData() : nullptr);
  }
  if (!setup.willTopic.isEmpty())
    mosquitto_will_set(m, setup.willTopic.constData(), static_cast<int>(setup.willPayload.size()),
                       setup.willPayload.constData(), 1, true);
  if (b.tls) {
    if (!b.caFile.isEmpty()) {
      mosquitto_tls_set(m, b.caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr);
    } else {
      // Without a CA file, the operating system's certificate store is used.
      mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
  const ClientCallbacks& c = setup.callbacks;
  if (c.connected) mosquitto_connect_callback_set(m, c.connected);
  if (c.disconnected) mosquitto_disconnect_callback_set(m, c.disconnected);
  if (c.published) mosquitto_publish_callback_set(m, c.published);
  if (c.subscribed) mosquitto_subscribe_callback_set(m, c.subscribed);
  if (c.message) mosquitto_message_callback_set(m, c.message);
  return m;
}

}  // namespace kestrin::mqtt
