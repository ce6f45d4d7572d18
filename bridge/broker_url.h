// Where the bridge publishes: mqtt://[USER[:PASSWORD]@]HOST[:PORT]/PREFIX or
// mqtts://..., and the password and certificate authority that go with it.
//
// The password is a secret: no message made here quotes the URL, and a broker is
// only ever named by endpoint() (host and port).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace kestrin::mqtt {

struct BrokerUrl {
  bool tls = false;
  QString host;  // without brackets for an IPv6 address
  quint16 port = 0;
  QString user;  // empty: no login
  QString password;
  bool hasPassword = false;
  QString prefix;  // one or more topic levels, without leading or trailing '/'
  QString caFile;  // mqtts only; empty: the system's certificate authorities

  // "HOST:PORT" ("[::1]:1883"): how every message names the broker.
  QString endpoint() const;
};

// The URL's parts; Malformed, with a message that never quotes the URL, when
// it is not a broker URL.
Result<BrokerUrl> ParseBrokerUrl(const QString& text);

// An error made of a message in Qt's text.
Error ErrorOf(Error::Kind kind, const QString& message);
// The message of an error, as Qt's text.
QString MessageOf(const Error& error);

// Completes the login of a parsed URL: the password comes from the URL, from
// passwordFile (its first line) or, when neither gives one, from envPassword
// (KESTRIN_MQTT_PASSWORD; ignored without a user name). A URL password together
// with a password file is an error, as is a password file without a user name.
// caFile must be readable, and only goes with mqtts.
Result<void> CompleteLogin(BrokerUrl* url, const QString& passwordFile, const std::optional<QByteArray>& envPassword,
                           const QString& caFile);

// The first line of a password file (without its line end), read as
// --mqtt-password-file's file is: a small regular file, not empty. The error
// names the file ("the WHAT password file PATH"), never its content.
Result<QByteArray> ReadPasswordLine(const QString& path, const QString& what);

// Overwrites the password of a broker URL held in a program argument with
// '*', in place, so that the process list shows it no longer. Others may have
// seen it before: a password belongs in a file or the environment.
void HideUrlPassword(char* arg);

// Whether text can begin the topics the bridge publishes to; Malformed, saying
// why, when it cannot: an empty level, '+' or '#', a character MQTT forbids in a topic (controls
// U+0000-U+001F and U+007F-U+009F, Unicode non-characters), a leading '$'
// (topics the broker keeps for itself), or more than 60,000 bytes. The
// message never quotes the text.
Result<void> CheckTopicPrefix(const QString& text);

// A reader's serial number (its bytes as Latin-1) as the one name that its
// topic level, node ID and queue folder take (ReaderName in text/text.h).
QString ReaderLevel(const QString& serial);

// The passwords of the URLs anywhere in these arguments (as written and
// percent-decoded), and a text with every one of them, and every URL
// password, replaced by "***": for a message that may quote an argument.
std::vector<std::string> UrlPasswords(int argc, const char* const* argv);
std::string MaskPasswords(std::string text, const std::vector<std::string>& passwords);

}  // namespace kestrin::mqtt
