/*
 * Takes control requests for the reader from the broker, answers refused ones at once, and queues
 * accepted ones to run later. take() parses each payload and refuses it when retained, unparsable,
 * or on the wrong topic; otherwise it queues the request, up to kMaxWaiting. runWaiting() runs at
 * most one queued request per call on the given port and answers expired ones instead. stop()
 * answers everything still queued and makes take() ignore all later messages. Every answer goes
 * out as compact JSON through the shared Responses, which also receives any state a run produced.
 */
#include "bridge/control.h"

#include <QDateTime>
#include <QJsonDocument>


namespace kestrin::mqtt {

namespace {

app::ControlRefusal Refused(const app::ParsedRequest& parsed, std::string status, std::string message) {
  app::ControlRefusal r;
  r.status = std::move(status);
  r.message = std::move(message);
  // The id comes from the request when parsing succeeded, else from the parser's own refusal.
  r.id = parsed.ok() ? std::optional<QJsonValue>(parsed.request().id) : parsed.refusal().id;
  return r;
}

app::ControlRefusal Answer(const QJsonValue& id, std::string status, std::string message) {
  return {std::move(status), std::move(message), id};
}

}  // namespace

Control::Control(Responses& responses, app::OutcomeWords words) : responses_(responses) {
  policy_.words = std::move(words);
}

void Control::take(bool get, const QByteArray& payload, bool retained) {
  const app::ParsedRequest parsed = app::ParseControlRequest(payload, QDateTime::currentDateTimeUtc());
  std::optional<app::ControlRefusal> refusal;
  if (retained) {
    refusal = Refused(parsed, "retained",
                      "a retained request is never run: publish it without the retain flag, and clear the retained "
                      "message");
  } else if (!parsed.ok()) {
    refusal = parsed.refusal();
  } else if ((parsed.request().key->verb == app::Verb::Get) != get) {
    refusal = Refused(parsed, "malformed",
                      get ? "a \"set\" request came on the get topic: publish it on the set topic"
                          : "a \"get\" request came on the set topic: publish it on the get topic");
  }
  // Checked after parsing, so once stop() has run a message is neither answered nor queued.
  if (stopped_) return;  // the run is ending: nobody takes it
  // Reached only without a refusal, so parsed.request() is valid here.
  if (!refusal && waiting_.size() >= kMaxWaiting) {
    ++counts_.busy;
    respond(app::RefusalResponse(Answer(parsed.request().id, "busy",
                                        std::to_string(kMaxWaiting) +
                                            " requests wait for the reader already: send it again later")));
    return;
  }
  if (!refusal) {
    waiting_.push_back(parsed.request());
    return;
  }
  // A refusal whose responseDue() is false is dropped silently and is not counted.
  if (!refusal->responseDue()) return;
  ++counts_.refused;
  respond(app::RefusalResponse(*refusal));
}

void Control::stop() {
  stopped_ = true;
  for (const app::ControlRequest& request : waiting_) {
    ++counts_.stopped;
    respond(app::RefusalResponse(
        Answer(request.id, "stopped", "the bridge stopped before the reader was free to take the request; it did not run")));
  }
  waiting_.clear();
}

void Control::runWaiting(reader::OpContext& onPort) {
  while (!waiting_.empty()) {
    const app::ControlRequest request = waiting_.front();
    waiting_.pop_front();
    // It may have expired while it waited.
    if (request.expires && *request.expires <= QDateTime::currentDateTimeUtc()) {
      ++counts_.refused;
      respond(app::RefusalResponse(
          Answer(request.id, "expired", "the request expired before the reader was free to take it")));
      continue;
    }
    ++counts_.run;
    const app::ControlRun run = app::RunControl(onPort, request, policy_);
    respond(run.response);
    if (run.state) responses_.setState(run.state->key, run.state->value);
    // Returning after one run leaves the rest queued for the next pause.
    return;  // one request a pause: the reading polls between two requests
  }
}

void Control::respond(const QJsonObject& response) {
  responses_.publishResponse(QJsonDocument(response).toJson(QJsonDocument::Compact));
}

}  // namespace kestrin::mqtt
