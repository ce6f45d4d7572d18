// set, get, info and reset --via: the command goes as a request through the
// broker to the bridge that reads the reader, and its response is told as the
// same command against a local port tells its outcome: the same result line,
// the same JSON keys (with "via" in place of port, device and speed), the
// same exit codes.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "app/control_request.h"
#include "app/one_shots.h"
#include "bridge/messages.h"
#include "bridge/request_client.h"
#include "cli/session.h"
#include "cli/text.h"

namespace kestrin::cli {

namespace {

using app::Operation;
using app::RequestKey;

// The commands that are not a setting of the reader's table, and what they run.
struct Named {
  const char* command;
  Operation op;
};
constexpr std::array<Named, 6> kNamed = {{
    {"set speed", Operation::SetSpeed},
    {"set exciter", Operation::SetExciterIds},
    {"get rssi", Operation::GetRssiLevel},
    {"get exciter", Operation::GetExciterIds},
    {"reset", Operation::Reset},
    {"info", Operation::ReaderInfo},
}};

// Every operation a command names here is a request key.
constexpr bool NamedAreRequestKeys() {
  for (const Named& n : kNamed) {
    bool found = false;
    for (const RequestKey& k : app::kRequestKeys) found = found || k.runs(n.op);
    if (!found) return false;
  }
  return true;
}
static_assert(NamedAreRequestKeys(), "each command --via takes is a request the bridge knows");

// The request key of a command; nullptr for one the bridge does not take.
const RequestKey* KeyOf(const std::string& command) {
  if (command.rfind("set ", 0) == 0)
    if (const app::ReaderSetting* s = app::FindReaderSetting(command.substr(4)))
      for (const RequestKey& k : app::kRequestKeys)
        if (k.setting && std::string_view(k.setting) == s->name) return &k;
  for (const Named& n : kNamed)
    if (command == n.command)
      for (const RequestKey& k : app::kRequestKeys)
        if (k.runs(n.op)) return &k;
  return nullptr;
}

// The operation of a key, for the words that tell what it does and did.
app::OneShot OperationOf(const RequestKey& k) {
  if (k.setting) return app::OneShotOf(*app::FindReaderSetting(k.setting));
  return app::OneShotOf(k.op);
}

// The request's payload: its id, the key with the command's values, and an
// expiry at the end of the wait, so that a request held up on the way does
// not run after nobody waits for it.
QByteArray Payload(const RequestKey& k, const app::OneShotValues& v, const QString& id, const QDateTime& expires) {
  QJsonObject request{{"id", id}, {"expires", expires.toString(Qt::ISODateWithMs)}};
  if (k.verb == app::Verb::Get) {
    request["get"] = k.key;
  } else {
    QJsonValue value;
    if (k.setting) value = v.at(0);
    else if (k.runs(Operation::SetSpeed)) value = QString(BaudSpecs[static_cast<size_t>(v.at(0))]);
    else if (k.runs(Operation::SetExciterIds)) value = QJsonArray{v.at(0), v.at(1)};
    else value = true;  // reset
    request["set"] = QJsonObject{{k.key, value}};
  }
  return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

// The broker as JSON names it: the URL without its password.
QString ViaText(const mqtt::BrokerUrl& b) {
  const QString user = b.user.isEmpty() ? QString() : QString::fromUtf8(QUrl::toPercentEncoding(b.user)) + '@';
  return (b.tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://")) + user + b.endpoint() + '/' + b.prefix;
}

// The refusals of a request the bridge did not run: nothing reached the
// reader, as with a usage error.
constexpr std::array<const char*, 10> kRefusals = {"too-large", "malformed",    "bad-id",  "unknown-key", "too-many-keys",
                                                   "wrong-type", "out-of-range", "expired", "retained",    "not-offered"};

// The exit code of a response's status word: an outcome's as it is for a
// local port, 2 for a refusal, 1 for any other failure.
int ExitCodeOf(const std::string& status) {
  for (const char* refusal : kRefusals)
    if (status == refusal) return kUsage;
  for (const reader::Status s : {reader::Status::Done, reader::Status::NoReader, reader::Status::PortNotOpened,
                                 reader::Status::NoAnswer, reader::Status::ReplyWrong, reader::Status::Failed})
    if (status == reader::StatusWord(s)) {
      reader::Outcome o;
      o.status = s;
      return Output::ExitCode(o);
    }
  return kFailed;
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
std::optional<int> TellUnanswered(const Output& out, const Request& r, const mqtt::RequestResult& result,
                                  QJsonObject& json) {
  switch (result.kind) {
    case mqtt::RequestResult::Kind::Answered: return std::nullopt;
    case mqtt::RequestResult::Kind::NoResponse:
      json["status"] = "no-response";
      return out.failure(kNoResponse,
                         "no response from the bridge of reader " + PrintableText(r.reader) + " within " +
                             Seconds(r.timeoutS) + " (is 'kestrin read --mqtt ... --mqtt-control' running for it?)",
                         json);
    case mqtt::RequestResult::Kind::Unreachable:
      json["status"] = "no-broker";
      return out.failure(kPortClosed, PrintableText(result.problem.toStdString()), json);
    case mqtt::RequestResult::Kind::LoginRefused:
      json["status"] = "login-refused";
      return out.failure(kPortClosed, PrintableText(result.problem.toStdString()), json);
  }

  return std::nullopt;
}

// The values of a response that says done, into the JSON and the text; the
// exit code when the response lacks them.
std::optional<int> TakeValues(const Output& out, const RequestKey& k, const app::OneShot& op,
                              const std::vector<int>& values, const QJsonObject& response, QJsonObject& json,
                              std::string* result) {
  const RequestKey* key = &k;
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
  if (const std::optional<std::string> wrong = app::CheckResponseValue(*key, value)) {
    json["status"] = "reply-wrong";
    return out.failure(kFailed, "the bridge's response says done but carries a value the reader cannot have: " + *wrong,
                       json);
  }
  if (key->runs(Operation::GetRssiLevel)) {
    json["rssi"] = value.toInt();
    text = std::to_string(value.toInt());
  } else if (key->runs(Operation::GetExciterIds)) {
    const QJsonArray ids = value.toArray();
    const std::string id1 = ExciterRead(ids.at(0)), id2 = ExciterRead(ids.at(1));
    json["exciter1"] = QString::fromStdString(id1);
    json["exciter2"] = QString::fromStdString(id2);
    text = id1 + " " + id2;
  } else if (key->runs(Operation::ReaderInfo)) {
    const QJsonObject info = value.toObject();
    const std::string idText = TextOf(info.value("id")), serial = TextOf(info.value("serial")),
                      version = TextOf(info.value("version"));
    json["id"] = QString::fromStdString(idText);
    json["serial"] = QString::fromStdString(serial);
    json["version"] = QString::fromStdString(version);
    text = "id " + idText + "\nserial " + serial + "\nversion " + version;
  } else {
    text = op.done(values, reader::Outcome{});
    json["message"] = QString::fromStdString(text);
  }
  return std::nullopt;
}

}  // namespace

int RunVia(const Request& r) {
  Output out(r);
  const RequestKey* key = KeyOf(r.command);
  if (!key) {
    out.error("'" + Printable(Shortened(r.command)) + "' cannot go --via: the bridge takes set, get, info and reset");
    return kUsage;
  }
  const app::OneShot op = OperationOf(*key);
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

  const mqtt::RequestResult result = mqtt::CallRequest(call);

  QJsonObject json{{"ok", false},
                   {"command", QString::fromStdString(r.command)},
                   {"via", ViaText(broker)}};
  // What a set command writes, as a local one says it, also when it failed.
  if (key->setting) json["value"] = r.values.at(0);
  if (key->runs(Operation::SetSpeed)) json["value"] = QString(BaudSpecs[static_cast<size_t>(r.values.at(0))]);
  if (key->runs(Operation::SetExciterIds)) {
    json["exciter1"] = r.values.at(0);
    json["exciter2"] = r.values.at(1);
  }
  if (const std::optional<int> code = TellUnanswered(out, r, result, json)) return *code;
  const QJsonObject& response = result.response;
  if (r.trace)
    out.error("response on " + PrintableText(call.responseTopic.toStdString()) + ": " +
              PrintableText(QJsonDocument(response).toJson(QJsonDocument::Compact).toStdString()));
  const std::string status = TextOf(response.value("status"));
  json["status"] = QString::fromStdString(status);
  if (status != "done") {
    std::string message = TextOf(response.value("message"));
    if (message.empty()) message = "the bridge could not " + op.task(r.values) + " (" + status + ")";
    return out.failure(ExitCodeOf(status), message, json);
  }

  std::string text;
  if (const std::optional<int> code = TakeValues(out, *key, op, r.values, result.response, json, &text)) return *code;
  json["ok"] = true;
  return out.result(json, text + "\n");
}

}  // namespace kestrin::cli
