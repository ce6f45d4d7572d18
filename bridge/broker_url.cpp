/*
 * Parses a broker URL into a BrokerUrl, completes its login from a password file or the
 * environment, and keeps URL passwords out of what a person sees. ParseBrokerUrl takes the scheme,
 * user information, host, port and topic prefix in that order, checking each, and ends with
 * CheckTopicPrefix. CompleteLogin runs on a parsed URL, since it reads the user and hasPassword
 * that the parse set. HideUrlPassword rewrites an argument in place, while UrlPasswords collects
 * the arguments' passwords so that MaskPasswords can replace them, and any URL password, in a
 * message.
 */
#include "bridge/broker_url.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstring>

#include "core/small_file.h"
#include "text/text.h"

namespace kestrin::mqtt {

namespace {

// A bundle of certificate authorities is larger than a settings file.
constexpr int64_t kCaFileMaxBytes = 16 * kSmallFileMaxBytes;

// Fail marks a fault in the URL itself with "MQTT URL: "; Wrong passes the message as it is, for
// options and for a prefix checked on its own.
Error Fail(const QString& why) { return ErrorOf(Error::Kind::Malformed, QStringLiteral("MQTT URL: ") + why); }
Error Wrong(const QString& why) { return ErrorOf(Error::Kind::Malformed, why); }

constexpr int kMaxPrefixBytes = 60000;  // a topic has at most 65,535: room for the levels after it

// What MQTT forbids in a topic, and mosquitto refuses to publish to.
bool Forbidden(char32_t c) {
  // C0 controls, DEL and C1 controls, surrogates, U+FDD0-U+FDEF, and any code point whose low 16
  // bits are FFFE or FFFF: the mask clears the last bit, so 0x1FFFF & 0xFFFE gives 0xFFFE.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) ||
         (c & 0xFFFE) == 0xFFFE;
}

// Only ASCII letters, digits, '-', '.' and '_' pass. An empty name passes here, so the caller
// tests for emptiness first.
bool IsHostName(const QString& host) {
  for (QChar c : host) {
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '.' && c != '_') return false;
  }
  return !host.startsWith('.') && !host.startsWith('-');
}

bool IsIpv6(const QString& host) {
  for (QChar c : host) {
    if (!(c.isDigit() || (c.toLower() >= 'a' && c.toLower() <= 'f') || c == ':' || c == '.')) return false;
  }
  return host.contains(':');
}

}  // namespace

Error ErrorOf(Error::Kind kind, const QString& message) { return {kind, message.toStdString()}; }

QString MessageOf(const Error& error) { return QString::fromStdString(error.message); }

// A host with ':' can only have come from brackets, so they go back on: "::1" and 1883 give
// "[::1]:1883", "broker" gives "broker:1883".
QString BrokerUrl::endpoint() const {
  const QString h = host.contains(':') ? '[' + host + ']' : host;
  return h + ':' + QString::number(port);
}

Result<BrokerUrl> ParseBrokerUrl(const QString& text) {
  BrokerUrl url;
  const qsizetype sep = text.indexOf(QStringLiteral("://"));
  if (sep < 0) return Fail(QStringLiteral("expected mqtt://HOST/PREFIX or mqtts://HOST/PREFIX"));
  const QString scheme = text.left(sep).toLower();
  if (scheme == QLatin1String("mqtt")) {
    // Default ports; a port in the URL replaces them below.
    url.port = 1883;
  } else if (scheme == QLatin1String("mqtts")) {
    url.tls = true;
    url.port = 8883;
  } else {
    // Only the scheme, cut to 16 characters, is quoted, never the rest of the text.
    return Fail(QStringLiteral("unknown scheme \"%1\" (mqtt or mqtts)").arg(scheme.left(16)));
  }
  const QString rest = text.mid(sep + 3);
  // As in any URL, the authority ends at the first '/', and the user
  // information at its last '@'; '/', '@' and ':' in a user name or password
  // are percent-encoded.
  const qsizetype slash = rest.indexOf('/');
  const QString authority = slash >= 0 ? rest.left(slash) : rest;
  const qsizetype lastAt = authority.lastIndexOf('@');
  const QString userInfo = lastAt >= 0 ? authority.left(lastAt) : QString();
  const QString hostPort = lastAt >= 0 ? authority.mid(lastAt + 1) : authority;
  const QString path = slash >= 0 ? rest.mid(slash + 1) : QString();

  if (lastAt >= 0) {
    // The user ends at the first ':', so the password may hold a raw ':'. Decoding after the split
    // keeps an encoded '@' or ':' from moving the boundaries: "p%40w" becomes "p@w". hasPassword
    // tells "u:@h" (an empty password) from "u@h" (none).
    const qsizetype colon = userInfo.indexOf(':');
    url.user = QUrl::fromPercentEncoding(userInfo.left(colon >= 0 ? colon : userInfo.size()).toUtf8());
    if (colon >= 0) {
      url.password = QUrl::fromPercentEncoding(userInfo.mid(colon + 1).toUtf8());
      url.hasPassword = true;
    }
    // "@h" and ":p@h" both fail here.
    if (url.user.isEmpty()) return Fail(QStringLiteral("empty user name before '@'"));
  }

  QString portText;
  // The brackets are dropped from the host and put back by endpoint(): "[::1]:1884" gives host
  // "::1" and port text "1884"; "[::1]x" fails.
  if (hostPort.startsWith('[')) {
    const qsizetype close = hostPort.indexOf(']');
    if (close < 0) return Fail(QStringLiteral("unclosed '[' in the host"));
    url.host = hostPort.mid(1, close - 1);
    if (!IsIpv6(url.host)) return Fail(QStringLiteral("not an IPv6 address between '[' and ']'"));
    const QString after = hostPort.mid(close + 1);
    if (!after.isEmpty()) {
      if (!after.startsWith(':')) return Fail(QStringLiteral("unexpected text after ']'"));
      portText = after.mid(1);
      if (portText.isEmpty()) return Fail(QStringLiteral("empty port after ':'"));
    }
  } else {
    // The first ':' starts the port, so an unbracketed "::1" leaves an empty host and fails as "no
    // host".
    const qsizetype colon = hostPort.indexOf(':');
    url.host = colon >= 0 ? hostPort.left(colon) : hostPort;
    if (colon >= 0) {
      portText = hostPort.mid(colon + 1);
      if (portText.isEmpty()) return Fail(QStringLiteral("empty port after ':'"));
    }
    if (url.host.isEmpty()) return Fail(QStringLiteral("no host"));
    if (!IsHostName(url.host)) return Fail(QStringLiteral("the host is not a name or an address"));
  }
  if (!portText.isEmpty()) {
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt alone would let through text that is not plain digits; the character loop refuses
    // anything but digits. "0" and "65536" parse but fall outside 1 to 65535.
    for (QChar c : portText) ok = ok && c.isDigit();
    if (!ok || port < 1 || port > 65535) return Fail(QStringLiteral("port out of range (1 to 65535)"));
    url.port = static_cast<quint16>(port);
  }

  // A URL without '/' fails only after its authority has passed every check.
  if (slash < 0) return Fail(QStringLiteral("no topic prefix (mqtt://HOST/PREFIX)"));
  QString prefix = path;
  while (prefix.endsWith('/')) prefix.chop(1);
  if (prefix.isEmpty()) return Fail(QStringLiteral("empty topic prefix (mqtt://HOST/PREFIX)"));
  // The prefix check's own message gains the "MQTT URL: " start through Fail.
  if (const Result<void> usable = CheckTopicPrefix(prefix); !usable) return Fail(MessageOf(usable.error()));
  url.prefix = prefix;
  return url;
}

Result<void> CompleteLogin(BrokerUrl* url, const QString& passwordFile, const std::optional<QByteArray>& envPassword,
                           const QString& caFile) {
  if (!caFile.isEmpty()) {
    if (!url->tls) return Wrong(QStringLiteral("--mqtt-ca goes with an mqtts:// URL"));
    const QString unreadable = QStringLiteral("cannot read the certificate authority file %1: %2");
    // Looked at before it is opened: a FIFO would hold the open for ever.
    QFile ca(caFile);
    // The file is opened only to prove it readable and is closed as ca goes out of scope; the
    // absolute path stored stays right if the working directory changes later.
    if (const Error problem = SmallFileProblem(QFile::encodeName(caFile).toStdString(), kCaFileMaxBytes))
      return ErrorOf(problem.kind, unreadable.arg(caFile, MessageOf(problem)));
    if (!ca.open(QIODevice::ReadOnly)) return ErrorOf(Error::Kind::System, unreadable.arg(caFile, ca.errorString()));
    url->caFile = QFileInfo(caFile).absoluteFilePath();
  }
  if (!passwordFile.isEmpty()) {
    // Precedence: the URL's password rules out a file; the environment is used only when neither
    // gives one and there is a user, and is otherwise ignored without an error.
    if (url->hasPassword) return Wrong(QStringLiteral("the MQTT password is both in the URL and in a password file"));
    if (url->user.isEmpty()) return Wrong(QStringLiteral("a password file needs a user name in the MQTT URL"));
    const Result<QByteArray> line = ReadPasswordLine(passwordFile, QStringLiteral("MQTT"));
    if (!line) return line.error();
    // The file's bytes and the environment's are read as UTF-8.
    url->password = QString::fromUtf8(*line);
    url->hasPassword = true;
  } else if (!url->hasPassword && envPassword && !url->user.isEmpty()) {
    url->password = QString::fromUtf8(*envPassword);
    url->hasPassword = true;
  }
  return {};
}

Result<QByteArray> ReadPasswordLine(const QString& path, const QString& what) {
  const Result<QByteArray> text = ReadSmallFile(QFile::encodeName(path).toStdString());
  if (!text)
    return ErrorOf(text.error().kind,
                   QStringLiteral("cannot read the %1 password file %2: %3").arg(what, path, MessageOf(text.error())));
  // Only the first line counts, and a trailing '\r' goes: "secret\r\nmore" gives "secret". A file
  // that begins with a line end gives an empty line and fails.
  const qsizetype end = text->indexOf('\n');
  QByteArray line = end < 0 ? *text : text->left(end);
  while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
  if (line.isEmpty()) return Wrong(QStringLiteral("the %1 password file %2 is empty").arg(what, path));
  return line;
}

void HideUrlPassword(char* arg) {
  char* p = std::strstr(arg, "://");
  if (!p) return;
  p += 3;
  char* end = p + std::strcspn(p, "/");
  char* at = nullptr;
  for (char* q = p; q < end; ++q)
    if (*q == '@') at = q;
  if (!at) return;
  char* colon = static_cast<char*>(std::memchr(p, ':', static_cast<size_t>(at - p)));
  if (!colon) return;
  for (char* q = colon + 1; q < at; ++q) *q = '*';
}

// Checks run in this order: empty, an empty level (leading, trailing or doubled '/', as in
// "a//b"), a leading '$', each code point, then the length. toUcs4 lets a character beyond the BMP
// be tested as one code point, not two surrogates. The limit is in UTF-8 bytes: 20,001 three-byte
// characters make 60,003 and fail.
Result<void> CheckTopicPrefix(const QString& text) {
  if (text.isEmpty()) return Wrong(QStringLiteral("empty topic prefix"));
  for (const QString& level : text.split('/')) {
    if (level.isEmpty()) return Wrong(QStringLiteral("empty level in the topic prefix"));
  }
  if (text.startsWith('$'))
    return Wrong(QStringLiteral("the topic prefix may not start with '$' (the broker keeps those topics to itself)"));
  for (char32_t c : text.toUcs4()) {
    if (c == '+' || c == '#') return Wrong(QStringLiteral("the topic prefix may not hold '+', '#' (wildcards)"));
    if (Forbidden(c))
      return Wrong(QStringLiteral("the topic prefix may not hold control characters (U+0000-U+001F, U+007F-U+009F) "
                                  "or Unicode non-characters"));
  }
  if (text.toUtf8().size() > kMaxPrefixBytes)
    return Wrong(QStringLiteral("the topic prefix is too long (at most %1 bytes)").arg(kMaxPrefixBytes));
  return {};
}

QString ReaderLevel(const QString& serial) {
  return QString::fromStdString(ReaderName(serial.toLatin1().toStdString()));
}

// Every "://" in each argument counts, not only the first. Each password goes in twice, as written
// and percent-decoded ("p%40w" and "p@w"), so a message quoting either form can be masked.
std::vector<std::string> UrlPasswords(int argc, const char* const* argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    for (size_t at = arg.find("://"); at != std::string::npos; at = arg.find("://", at + 3)) {
      const size_t start = at + 3;
      const size_t end = std::min(arg.find('/', start), arg.size());
      // The last '@' before the authority's end; one found before start belongs to text ahead of
      // this URL and is skipped.
      const size_t lastAt = arg.rfind('@', end == 0 ? 0 : end - 1);
      if (lastAt == std::string::npos || lastAt < start) continue;
      // The password runs from the first ':' after the scheme to that '@'; an empty one is not
      // kept.
      const size_t colon = arg.find(':', start);
      if (colon == std::string::npos || colon > lastAt) continue;
      const std::string password = arg.substr(colon + 1, lastAt - colon - 1);
      if (password.empty()) continue;
      out.push_back(password);
      out.push_back(QUrl::fromPercentEncoding(QByteArray::fromStdString(password)).toStdString());
    }
  }
  return out;
}

std::string MaskPasswords(std::string text, const std::vector<std::string>& passwords) {
  // Every URL's password, whatever the arguments were.
  static const QRegularExpression url(QStringLiteral("(://[^/@:\\s]*:)[^/@\\s]*@"));
  text = QString::fromStdString(text).replace(url, QStringLiteral("\\1***@")).toStdString();
  for (const std::string& p : passwords) {
    if (p.empty()) continue;
    // The listed passwords are then replaced wherever they stand, even outside a URL; the search
    // resumes after the three stars just written.
    for (size_t at = text.find(p); at != std::string::npos; at = text.find(p, at + 3)) text.replace(at, p.size(), "***");
  }
  return text;
}

}  // namespace kestrin::mqtt
