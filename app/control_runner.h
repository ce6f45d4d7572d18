// A request to configure a reader, run: the operation it asks for is called
// with the request's values on the context given (for a reading in progress,
// the one its between-polls hook gets: the reading's open port), and what
// happened comes back as the response, a JSON object:
//   {"id": the request's id,
//    "status": "done", the outcome's status word (reader/outcome.h), a
//              refusal's word (app/control_request.h) or "not-offered",
//    "message": one English sentence,
//    and, when done, the value written or read under the request's key:
//    "gain": 3, "speed": "9600,n,8,1", "exciter_ids": [12, 34],
//    "rssi_level": 120, "info": {"id", "serial", "version"}}
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>

#include "app/control_request.h"
#include "app/outcome_words.h"
#include "reader/operation_context.h"

namespace kestrin::app {

struct ControlPolicy {
  // Why a change of serial setting is not offered (the service would not
  // follow the reader to it); nothing when it is.
  std::optional<std::string> speedRefused;
  // How the sentences name the place.
  OutcomeWords words;
};

// A setting a request wrote or read, as the reader holds it now: its request
// key and its value as text (a number as its digits, a text as it is, the
// exciter IDs as "ID1 ID2").
struct KeptState {
  QString key;
  QByteArray value;
};

// A request run: its response, and the setting it wrote or read when it was
// done (the reader's information and a reset are no setting).
struct ControlRun {
  QJsonObject response;
  std::optional<KeptState> state;
};

// Runs the request. A request the policy does not offer is answered
// "not-offered" with nothing sent to the reader.
ControlRun RunControl(reader::OpContext& c, const ControlRequest& r, const ControlPolicy& policy = {});
// The same, the response alone.
QJsonObject RunControlRequest(reader::OpContext& c, const ControlRequest& r, const ControlPolicy& policy = {});

// The response to a refused request; only for one whose response is due.
QJsonObject RefusalResponse(const ControlRefusal& r);

}  // namespace kestrin::app
