// The console's HTTP side on cpp-httplib: the page's files from the program's
// resources, the JSON API, the live events and the metrics, with the login
// and the checks every request passes first.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "core/error.h"

namespace kestrin::site {

class Console;

struct HttpOptions {
  QByteArray password;  // empty: no login, and no changes (read-only)
};

// The login's user name.
inline constexpr char kLoginUser[] = "kestrin";

class HttpServer {
 public:
  HttpServer(Console& console, HttpOptions options);
  ~HttpServer();
  // Binds host:port; the error (Busy) says in a sentence why it cannot.
  Result<void> bind(const QString& host, int port);
  // Serves until stop(); blocks.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when `given` (an Authorization header) is the login for `password`;
// compares in a time that does not depend on where they differ.
bool LoginMatches(const QByteArray& given, const QByteArray& password);
// True when a POST with these headers may change something: its Origin, when
// it has one, is the page's own (Host), and its body is JSON.
bool SameOrigin(const QByteArray& origin, const QByteArray& host);

}  // namespace kestrin::site
