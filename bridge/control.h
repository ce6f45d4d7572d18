// Requests to configure the reader, taken from the broker while the bridge
// reads (--mqtt-control): each payload on PREFIX/READER/set or /get is read
// at once, a refused one answered at once, and an accepted one waits for the
// reading's next pause between two polls, where it runs on the reading's open
// port. At most kMaxWaiting wait: one more is answered "busy". At the end of
// the run those still waiting are answered "stopped" (stop()). Every request
// with an id gets exactly one response, on PREFIX/READER/response (the
// publisher holds it while the broker is away). What was last written or
// read is kept, retained, on PREFIX/READER/state.
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <deque>
#include <functional>

#include "app/control_request.h"
#include "app/control_runner.h"
#include "bridge/responses.h"
#include "reader/operation_context.h"

namespace kestrin::mqtt {

// What became of the requests of a run that had an id: each is counted once.
struct RequestCounts {
  quint64 run = 0;      // run on the reader, whatever its outcome
  quint64 refused = 0;  // refused when taken, or expired while waiting
  quint64 busy = 0;     // refused: kMaxWaiting requests waited already
  quint64 stopped = 0;  // still waiting when the run ended
};

class Control {
 public:
  static constexpr size_t kMaxWaiting = 100;

  // responses: where the answers go; words: how they name the reader's place.
  Control(Responses& responses, app::OutcomeWords words);

  // A message on /get (get) or /set; retained: the broker kept it, so it
  // is never run (a stored "set" would run again at every start).
  void take(bool get, const QByteArray& payload, bool retained);
  // Runs the oldest request that waits on `onPort` (the reading's open port):
  // one a pause between two polls, so that the reading goes on between
  // requests. Those that expired while they waited are answered so.
  void runWaiting(reader::OpContext& onPort);
  size_t waiting() const { return waiting_.size(); }
  // The run ends: each request still waiting is answered "stopped", and no
  // request is taken from now on.
  void stop();
  const RequestCounts& counts() const { return counts_; }

 private:
  void respond(const QJsonObject& response);

  Responses& responses_;
  app::ControlPolicy policy_;
  std::deque<app::ControlRequest> waiting_;
  RequestCounts counts_;
  bool stopped_ = false;
};

}  // namespace kestrin::mqtt
