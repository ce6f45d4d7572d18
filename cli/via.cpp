// set, get, info and reset --via: the command goes as a request through the
// broker to the bridge that reads the reader, and its response is told as the
// same command against a local port tells its outcome: the same result line,
// the same JSON keys (with "via" in place of port, device and speed), the
// same exit codes.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <cmath>
#include <cstdio>

#include "app/control_request.h"
#include "bridge/messages.h"
#include "bridge/request_client.h"
#include "cli/session.h"
#include "cli/text.h"

namespace kestrin::cli {

namespace {

using app::ReaderCommand;
using app::Reads;
using app::Takes;

// The value a set request carries: as the request takes it.
QJsonValue RequestValue(const ReaderCommand& k, const app::CommandValues& v) {
  switch (k.takes) {
    case Takes::Number: return v.at(0);
    case Takes::Speed: return QString(BaudSpecs[static_cast<size_t>(v.at(0))]);
    case Takes::TwoIds: return QJsonArray{v.at(0), v.at(1)};
    default: return true;
  }
}

// The request's payload: its id, the key with the command's values, and an
// expiry at the end of the wait, so that a request held up on the way does
// not run after nobody waits for it.
QByteArray Payload(const ReaderCommand& k, const app::CommandValues& v, const QString& id, const QDateTime& expires) {
  QJsonObject request{{"id", id}, {"expires", expires.toString(Qt::ISODateWithMs)}};
  if (k.verb == app::Verb::Get) request["get"] = k.key;
  else request["set"] = QJsonObject{{k.key, RequestValue(k, v)}};
  return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// The broker as JSON names it: the URL without its password.
QString ViaText(const mqtt::BrokerUrl& b) {
  const QString user = b.user.isEmpty() ? QString() : QString::fromUtf8(QUrl::toPercentEncoding(b.user)) + '@';
  return (b.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + user + b.endpoint() + '/' + b.prefix;
}

// An exciter ID as the bridge read it: a number, written with four digits,
// or the text as the reader sent it.
std::string ExciterRead(const QJsonValue& v) {
  if (v.isDouble()) {
    const double n = v.toDouble();
    if (n >= 0 && n <= 9999 && n == std::floor(n)) {
      char text[8];
      std::snprintf(text, sizeof text, "%04d", static_cast<int>(n));
      return text;
    }
  }
  return PrintableText(v.toString().toStdString());
}

std::string TextOf(const QJsonValue& v) { return PrintableText(v.toString().toStdString()); }

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return std::string(text) + (s == 1 ? " second" : " seconds");
}

// A request that got no response: the exit code, said; nothing when it got one.
std::optional<int> TellUnanswered(const Output& out, const Request& r, const Error& error, QJsonObject& json) {
  if (error.ok()) return std::nullopt;
  if (error.kind == Error::Kind::TimedOut) {
    json["status"] = "no-response";
    return out.failure(kNoResponse,
                       "no response from the bridge of reader " + PrintableText(r.reader) + " within " +
                           Seconds(r.timeoutS) + " (is 'kestrin read --mqtt ... --mqtt-control' running for it?)",
                       json);
  }
  json["status"] = error.kind == Error::Kind::Denied ? "login-refused" : "no-broker";
  return out.failure(kPortClosed, PrintableText(error.message), json);
}

// The values of a response that says done, into the JSON and the text; the
// exit code when the response lacks them.
std::optional<int> TakeValues(const Output& out, const ReaderCommand& k,
                              const std::vector<int>& values, const QJsonObject& response, QJsonObject& json,
                              std::string* result) {
  const ReaderCommand* key = &k;
  std::string& text = *result;
  // Done: the values read, under the request's key.
  const QJsonValue value = response.value(key->key);
  if (value.isUndefined() && key->verb == app::Verb::Get) {
    json["status"] = "reply-wrong";
    return out.failure(kFailed,
                       "the bridge's response says done but carries no " + std::string(key->key) +
                           " (a bridge of another version?)",
                       json);
  }
  if (const Result<void> possible = app::CheckResponseValue(*key, value); !possible) {
    json["status"] = "reply-wrong";
    return out.failure(kFailed,
                       "the bridge's response says done but carries a value the reader cannot have: " +
                           possible.error().message,
                       json);
  }
  if (key->reads == Reads::Number) {
    // Under the command's own word, as a local command gives it.
    json[QString::fromUtf8(key->word().data(), static_cast<qsizetype>(key->word().size()))] = value.toInt();
    text = std::to_string(value.toInt());
  } else if (key->reads == Reads::TwoIds) {
    const QJsonArray ids = value.toArray();
    const std::string id1 = ExciterRead(ids.at(0)), id2 = ExciterRead(ids.at(1));
    json["exciter1"] = QString::fromStdString(id1);
    json["exciter2"] = QString::fromStdString(id2);
    text = id1 + " " + id2;
  } else if (key->reads == Reads::Identity) {
    const QJsonObject info = value.toObject();
    const std::string idText = TextOf(info.value("id")), serial = TextOf(info.value("serial")),
                      version = TextOf(info.value("version"));
    json["id"] = QString::fromStdString(idText);
    json["serial"] = QString::fromStdString(serial);
    json["version"] = QString::fromStdString(version);
    text = "id " + idText + "\nserial " + serial + "\nversion " + version;
  } else {
    text = key->doneText(values, reader::Outcome{});
    json["message"] = QString::fromStdString(text);
  }
  return std::nullopt;
}

}  // namespace

int RunVia(const Request& r) {
  Output out(r);
  const ReaderCommand* key = app::FindCommand(r.command);
  if (!key || !key->requested()) {
    out.error("'" + Printable(Shortened(r.command)) + "' cannot go --via: the bridge takes set, get, info and reset");
    return kUsage;
  }
  const mqtt::BrokerUrl& broker = *r.via;
  const mqtt::ReaderTopics topics(broker.prefix, QString::fromStdString(r.reader));
  const QByteArray id = mqtt::UniqueRequestId();
  const int timeoutMs = static_cast<int>(std::lround(r.timeoutS * 1000));

  mqtt::RequestCall call;
  call.broker = broker;
  call.topic = key->verb == app::Verb::Get ? topics.getBytes : topics.setBytes;
  call.responseTopic = topics.responseBytes;
  call.id = QString::fromUtf8(id);
  call.payload = Payload(*key, r.values, QString::fromUtf8(id),
                         QDateTime::currentDateTimeUtc().addMSecs(timeoutMs));
  call.timeoutMs = timeoutMs;
  if (r.trace) out.error("request to " + PrintableText(call.topic.toStdString()) + ": " + call.payload.toStdString());

  const Result<QJsonObject> result = mqtt::CallRequest(call);

  QJsonObject json{{"ok", false},
                   {"command", QString::fromStdString(r.command)},
                   {"via", ViaText(broker)}};
  // What a set command writes, as a local one says it, also when it failed.
  if (key->takes == Takes::Number || key->takes == Takes::Speed) json["value"] = RequestValue(*key, r.values);
  if (key->takes == Takes::TwoIds) {
    json["exciter1"] = r.values.at(0);
    json["exciter2"] = r.values.at(1);
  }
  if (const std::optional<int> code = TellUnanswered(out, r, result.error(), json)) return *code;
  const QJsonObject& response = *result;
  if (r.trace)
    out.error("response on " + PrintableText(call.responseTopic.toStdString()) + ": " +
              PrintableText(QJsonDocument(response).toJson(QJsonDocument::Compact).toStdString()));
  const std::string status = TextOf(response.value("status"));
  json["status"] = QString::fromStdString(status);
  if (status != "done") {
    std::string message = TextOf(response.value("message"));
    if (message.empty()) message = "the bridge could not " + key->taskText(r.values) + " (" + status + ")";
    // A refusal: nothing reached the reader, as with a usage error. An
    // outcome's word: the exit code of that outcome at a local port.
    int code = kFailed;
    if (app::IsRefusalWord(status)) {
      code = kUsage;
    } else if (const std::optional<reader::Status> s = reader::StatusOfWord(status)) {
      reader::Outcome o;
      o.status = *s;
      code = Output::ExitCode(o);
    }
    return out.failure(code, message, json);
  }

  std::string text;
  if (const std::optional<int> code = TakeValues(out, *key, r.values, *result, json, &text)) return *code;
  json["ok"] = true;
  return out.result(json, text + "\n");
}

}  // namespace kestrin::cli
