/*
 * Serves the console over HTTP. Every request first passes a per-address token bucket and, when a
 * password is set, a Basic login check. It then reaches the JSON API, the live event stream, the
 * metrics, the change requests, or the page's files from the resources under :/web. Impl holds the
 * server, the console it reads from and the flood buckets, which the pool's threads share under
 * floodMu. The constructor calls routes(), so handlers, limits and the thread pool are set before
 * bind() and run().
 */
#include "site/http.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>

#include "site/console.h"
#include "site/model.h"
#include "text/text.h"

namespace kestrin::site {

namespace {

// How long each call to the live client's next() may wait; an empty text from it ends the stream.
constexpr int kKeepAliveMs = 15000;
// Bodies over 16384 bytes are refused by the server with 413, which the error handler turns into a
// sentence.
constexpr size_t kMaxBodyBytes = 16 * 1024;
// Bounds of the limit parameter of /api/visits: at most 10000 rows, and 500 when it is not given.
constexpr int kMaxVisits = 10000;
constexpr int kDefaultVisits = 500;
// A client's requests: a burst of this many, then this many a second.
constexpr double kBurst = 200;
// With 200 tokens and 50 a second, a client that sends 250 requests at once gets 200 through, then
// one more every 20 ms.
constexpr double kPerSecond = 50;
// Once more than this many addresses have buckets, all of them are forgotten at once, and each
// address starts again with a full burst.
constexpr size_t kMaxClientsTracked = 10000;
constexpr size_t kThreads = 80;  // more than the live clients (64), so that a request always has a thread

// Security headers on every response; the page's scripts and styles are its
// own files, nothing inline, nothing from elsewhere.
const httplib::Headers kHeaders = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-cache"},
};

// Sets the status and a compact JSON body; every API answer, error or not, goes out through here.
void Json(httplib::Response& res, int status, const QJsonObject& o) {
  res.status = status;
  res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// An error is an object with one field, error, holding a sentence for the page to show.
void Fail(httplib::Response& res, int status, const QString& sentence) {
  Json(res, status, QJsonObject{{"error", sentence}});
}

// Chosen by the path's ending, checked in the table's order; an unknown ending is served as plain
// bytes.
const char* ContentType(const QString& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}, {".webmanifest", "application/manifest+json"}};
  for (const auto& [ext, type] : kTypes)
    if (path.endsWith(QLatin1String(ext))) return type;
  return "application/octet-stream";
}

// An absent parameter and an empty one both give an empty string, which the filters read as not
// given.
QString Param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? QString::fromStdString(req.get_param_value(name)) : QString();
}

// The filters of /api/visits; false with the response filled when one is bad.
bool VisitFilters(const httplib::Request& req, httplib::Response& res, VisitFilter* f) {
  // The tag is upper-cased before it is passed on; the reader's name is passed as given.
  f->tag = Param(req, "tag").toUpper();
  f->reader = Param(req, "reader");
  f->limit = kDefaultVisits;
  // Each bound is optional, but a bound that is given must parse, or the whole request is answered
  // with 400.
  for (const char* bound : {"from", "to"}) {
    const QString text = Param(req, bound);
    if (text.isEmpty()) continue;
    // ParseTime refuses a time without Z or an offset, so such a time fails here.
    const std::optional<qint64> t = ParseTime(text);
    if (!t) {
      Fail(res, 400, QStringLiteral("%1 is an ISO 8601 time with its offset, such as 2026-12-12T10:15:18.000Z.")
                         .arg(QLatin1String(bound)));
      return false;
    }
    (QLatin1String(bound) == QLatin1String("from") ? f->from : f->to) = *t;
  }
  if (const QString limit = Param(req, "limit"); !limit.isEmpty()) {
    bool ok = false;
    // toInt fails on text such as 12abc and leaves ok false; 0 and 10001 parse but are out of
    // range.
    f->limit = limit.toInt(&ok);
    if (!ok || f->limit < 1 || f->limit > kMaxVisits) {
      Fail(res, 400, QStringLiteral("limit is a whole number from 1 to %1.").arg(kMaxVisits));
      return false;
    }
  }
  return true;
}

QString CsvField(const QJsonValue& v) {
  // Numbers keep 15 significant digits, so a large count is not cut short; anything else becomes
  // its text, and null gives an empty cell.
  QString text = v.isDouble() ? QString::number(v.toDouble(), 'g', 15) : v.toString();
  // A spreadsheet takes a cell that begins with one of these as a formula.
  if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front()) && !v.isDouble()) text.prepend('\'');
  // A field with a quote, comma or line break is wrapped in quotes with its inner quotes doubled.
  if (text.contains(QRegularExpression(QStringLiteral("[\",\\r\\n]"))))
    text = '"' + text.replace('"', QStringLiteral("\"\"")) + '"';
  return text;
}

// One header line, then one line per visit, each ended by CRLF; kColumns must stay in the header's
// order.
QByteArray Csv(const std::vector<QJsonObject>& visits) {
  static const char* kColumns[] = {"tag", "name", "reader", "arrived", "first", "left", "last", "dwell_s", "reads"};
  QString out = QStringLiteral("tag,name,reader,arrived,first,left,last,dwell_s,reads\r\n");
  for (const QJsonObject& v : visits) {
    QStringList row;
    for (const char* c : kColumns) row << CsvField(v.value(QLatin1String(c)));
    out += row.join(',') + QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

}  // namespace

// Builds the header a browser sends for this user and password ("Basic " and the base64 of
// user:password) and compares all of it.
bool LoginMatches(const QByteArray& given, const QByteArray& password) {
  const QByteArray expected = "Basic " + (QByteArray(kLoginUser) + ':' + password).toBase64();
  // Every byte of the longer is looked at, wherever a difference is.
  unsigned diff = given.size() == expected.size() ? 0 : 1;
  // Bytes past the end of the shorter one are compared as 0, so a given header that is only a
  // prefix still fails through the length flag.
  const qsizetype n = std::max(given.size(), expected.size());
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= a ^ b;
  }
  return diff == 0;
}

bool SameOrigin(const QByteArray& origin, const QByteArray& host) {
  if (origin.isEmpty()) return true;  // not sent by a browser's cross-site request
  // A request that has an Origin but no Host is refused.
  return !host.isEmpty() && (origin == "http://" + host || origin == "https://" + host);
}

// The handlers capture this, and the server they run in is a member, so the two are made and
// destroyed together.
struct HttpServer::Impl {
  Console& console;
  HttpOptions options;
  httplib::Server server;
  // Guards buckets, which several pool threads may touch at once.
  std::mutex floodMu;
  // A token bucket per address: the tokens left and when they were last topped up; a new one
  // starts full.
  struct Bucket {
    double tokens = kBurst;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  };
  std::map<std::string, Bucket> buckets;

  Impl(Console& c, HttpOptions o) : console(c), options(std::move(o)) {}
  bool flooding(const std::string& address);
  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res);
  void routes();
  void apiRoutes();
  void post(const httplib::Request& req, httplib::Response& res);
  void live(httplib::Response& res);
  void file(const httplib::Request& req, httplib::Response& res);
};

// Tops the address's bucket up for the time since its last request, then spends one token; returns
// true when less than one was left.
bool HttpServer::Impl::flooding(const std::string& address) {
  std::lock_guard lock(floodMu);
  const auto now = std::chrono::steady_clock::now();
  if (buckets.size() > kMaxClientsTracked) buckets.clear();
  Bucket& b = buckets[address];
  const double seconds = std::chrono::duration<double>(now - b.at).count();
  b.at = now;
  // Example: a bucket at 0.5 tokens gains 0.5 after 10 ms, reaches 1, and lets the request
  // through, leaving 0.
  b.tokens = std::min(kBurst, b.tokens + seconds * kPerSecond);
  // A refused request spends nothing, but at has already moved, so the next top-up counts from
  // now.
  if (b.tokens < 1) return true;
  b.tokens -= 1;
  return false;
}

// Before any route: the flood limit and the login.
httplib::Server::HandlerResponse HttpServer::Impl::gate(const httplib::Request& req, httplib::Response& res) {
  // The flood check comes before the login, so failed logins also count against the address.
  if (flooding(req.remote_addr)) {
    Fail(res, 429, QStringLiteral("Too many requests from this address; try again in a moment."));
    return httplib::Server::HandlerResponse::Handled;
  }
  // With no password there is no login; otherwise a matching Authorization header passes the
  // request on to routing.
  if (options.password.isEmpty() ||
      LoginMatches(QByteArray::fromStdString(req.get_header_value("Authorization")), options.password))
    return httplib::Server::HandlerResponse::Unhandled;
  // The challenge makes a browser ask for the user and password.
  res.set_header("WWW-Authenticate", "Basic realm=\"Kestrin site\", charset=\"UTF-8\"");
  Fail(res, 401, QStringLiteral("This console needs a login (user %1).").arg(QLatin1String(kLoginUser)));
  return httplib::Server::HandlerResponse::Handled;
}

void HttpServer::Impl::routes() {
  server.set_default_headers(kHeaders);
  server.set_payload_max_length(kMaxBodyBytes);
  // Each open event stream holds a thread for as long as it lasts, hence a pool larger than the
  // live clients.
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_pre_routing_handler([this](const auto& req, auto& res) { return gate(req, res); });
  // Every finished request is counted by the console under its final status.
  server.set_logger([this](const auto&, const auto& res) { console.countRequest(res.status); });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A response that already has a body, such as a 404 from a route, keeps it; only the server's
    // bare errors get a sentence.
    if (!res.body.empty()) return;
    if (res.status == 404) Fail(res, 404, QStringLiteral("Nothing is at this address."));
    else if (res.status == 413) Fail(res, 413, QStringLiteral("The request is larger than the console takes."));
    else Fail(res, res.status, QStringLiteral("The request cannot be served (HTTP %1).").arg(res.status));
  });
  apiRoutes();
  // Routes are tried in the order they are added, so the API routes come before the catch-all file
  // route, which would also match /api paths.
  server.Get("/api/events", [this](const auto&, auto& res) { live(res); });
  server.Get("/metrics", [this](const auto&, auto& res) {
    res.set_content(console.metrics().toStdString(), "text/plain; version=0.0.4; charset=utf-8");
  });
  // Only a reader name without a slash matches; it is passed on as the first capture.
  server.Post(R"(/api/readers/([^/]+)/request)", [this](const auto& req, auto& res) { post(req, res); });
  // Only these characters are allowed in a file path; any other path gets the server's 404.
  server.Get(R"(/[A-Za-z0-9_.\-/]*)", [this](const auto& req, auto& res) { file(req, res); });
}

void HttpServer::Impl::apiRoutes() {
  server.Get("/api/readers", [this](const auto&, auto& res) { Json(res, 200, console.readers()); });
  server.Get(R"(/api/readers/([^/]+))", [this](const auto& req, auto& res) {
    // matches[1] is the reader's name from the path; an unknown name is a 404 whose body the error
    // handler keeps.
    if (auto r = console.reader(QString::fromStdString(req.matches[1]))) Json(res, 200, *r);
    else Fail(res, 404, QStringLiteral("No reader of that name is known."));
  });
  server.Get("/api/tags", [this](const auto& req, auto& res) { Json(res, 200, console.tags(Param(req, "q"))); });
  server.Get(R"(/api/tags/([^/]+))", [this](const auto& req, auto& res) {
    // Tag IDs are upper-cased, so /api/tags/abc finds ABC.
    if (auto t = console.tag(QString::fromStdString(req.matches[1]).toUpper())) Json(res, 200, *t);
    else Fail(res, 404, QStringLiteral("No tag of that ID is known."));
  });
  server.Get("/api/visits", [this](const auto& req, auto& res) {
    VisitFilter f;
    // A bad filter has already filled res with a 400.
    if (!VisitFilters(req, res, &f)) return;
    QJsonArray list;
    for (const QJsonObject& v : console.visits(f)) list.append(v);
    Json(res, 200, QJsonObject{{"visits", list}});
  });
  server.Get("/api/visits.csv", [this](const auto& req, auto& res) {
    VisitFilter f;
    if (!VisitFilters(req, res, &f)) return;
    // This header makes a browser save the list as visits.csv rather than show it.
    res.set_header("Content-Disposition", "attachment; filename=\"visits.csv\"");
    res.set_content(Csv(console.visits(f)).toStdString(), "text/csv; charset=utf-8");
  });
}

// The checks run in order (read-only console, origin, content type, JSON object), and only then
// does the console see the request.
void HttpServer::Impl::post(const httplib::Request& req, httplib::Response& res) {
  if (options.password.isEmpty()) {
    Json(res, 403, QJsonObject{{"status", "read-only"},
                               {"message", QStringLiteral("This console is read-only: start it with --password-file "
                                                          "to make changes.")}});
    return;
  }
  if (!SameOrigin(QByteArray::fromStdString(req.get_header_value("Origin")),
                  QByteArray::fromStdString(req.get_header_value("Host")))) {
    Json(res, 403, QJsonObject{{"status", "cross-origin"},
                               {"message", QStringLiteral("A change is taken from the console's own page only.")}});
    return;
  }
  const std::string type = req.get_header_value("Content-Type");
  // rfind at position 0 tests for a prefix, so "application/json; charset=utf-8" passes.
  if (type.rfind("application/json", 0) != 0) {
    Json(res, 415, QJsonObject{{"status", "malformed"}, {"message", QStringLiteral("A request is JSON "
                                                                                  "(Content-Type: application/json).")}});
    return;
  }
  const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
  if (!body.isObject()) {
    Json(res, 400, QJsonObject{{"status", "malformed"}, {"message", QStringLiteral("The request is not a JSON object.")}});
    return;
  }
  // The console chooses both the status and the body, and they are sent as it gives them.
  const RequestAnswer a = console.request(QString::fromStdString(req.matches[1]), body.object());
  Json(res, a.httpStatus, a.body);
}

void HttpServer::Impl::live(httplib::Response& res) {
  // join() gives null when the hub takes no more clients, which is answered here with 503.
  std::shared_ptr<LiveClient> client = console.hub().join();
  if (!client) {
    Fail(res, 503, QStringLiteral("Too many live clients; try again later."));
    return;
  }
  // Asks a proxy in front not to buffer the stream.
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [client, first = true](size_t, httplib::DataSink& sink) mutable {
        // The first write tells the browser at once that the stream is open.
        const QByteArray text = first ? QByteArray(": open\n\n") : client->next(kKeepAliveMs);
        first = false;
        // Returning false ends the stream, on an empty text from next() or on a connection that
        // can no longer be written.
        if (text.isEmpty() || !sink.is_writable()) return false;
        return sink.write(text.constData(), static_cast<size_t>(text.size()));
      },
      [this, client](bool) { console.hub().leave(client); });
}

void HttpServer::Impl::file(const httplib::Request& req, httplib::Response& res) {
  QString path = QString::fromStdString(req.path);
  // A directory path serves its index.html, so / serves /index.html.
  if (path.endsWith('/')) path += QStringLiteral("index.html");
  // Any ".." in the path is refused before the resource lookup.
  if (path.contains(QLatin1String(".."))) return Fail(res, 404, QStringLiteral("Nothing is at this address."));
  QFile f(QStringLiteral(":/web") + path);
  if (!f.open(QIODevice::ReadOnly)) return Fail(res, 404, QStringLiteral("Nothing is at this address."));
  const QByteArray bytes = f.readAll();
  // The type comes from the path after index.html was added, so / is served as HTML.
  res.set_content(bytes.constData(), static_cast<size_t>(bytes.size()), ContentType(path));
}

// routes() runs here, so the server is fully set up before bind().
HttpServer::HttpServer(Console& console, HttpOptions options) : impl_(std::make_unique<Impl>(console, std::move(options))) {
  impl_->routes();
}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::bind(const QString& host, int port) {
  // Binding apart from listening lets the caller learn of a bad address or a busy port before
  // run() blocks.
  if (impl_->server.bind_to_port(host.toStdString(), port)) return {};
  return Error(Error::Kind::Busy, QStringLiteral("cannot listen on %1 port %2: the address is not this host's, or "
                                                 "the port is in use")
                                      .arg(host)
                                      .arg(port)
                                      .toStdString());
}

// Blocks the calling thread until stop() is called from another thread.
void HttpServer::run() { impl_->server.listen_after_bind(); }

void HttpServer::stop() { impl_->server.stop(); }

}  // namespace kestrin::site
