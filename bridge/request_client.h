// One request to a reader's bridge, from a client that comes and goes (the
// command line's --via): connect, subscribe to the reader's response topic,
// publish the request (QoS 1, not retained) and wait for the one response
// that carries the request's id, all within one time-out on the steady
// clock. Responses to other clients' requests are passed over.
//
// The broker is only ever named by endpoint(): no message made here quotes
// the URL or its password.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "bridge/broker_url.h"

namespace kestrin::mqtt {

struct RequestCall {
  BrokerUrl broker;
  QByteArray clientId;        // empty: "kestrin-" and random digits
  QByteArray topic;          // where the request goes
  QByteArray responseTopic;  // where its response comes
  QByteArray payload;        // the request, a JSON object with "id"
  QJsonValue id;             // the response taken is the first with this id
  int timeoutMs = 10000;     // from the call to the response
};

// The bridge's response, or why there is none, with a kind for each case:
//   TimedOut     the request went out (the broker has it), no answer came in time
//   Unreachable  no connection to the broker, or it refused the subscription or the request
//   Denied       the broker refused the login
// The message of the last two is one sentence, naming the broker by host and
// port. Blocks for at most the time-out (and a second more when the name
// service hangs: the lookup is then left behind in a thread of its own, which
// ends with the process).
Result<QJsonObject> CallRequest(const RequestCall& call);

// A text unique to this process and call, for a request's id and the client ID:
// "kestrin-PID-RANDOM".
QByteArray UniqueRequestId();

}  // namespace kestrin::mqtt
