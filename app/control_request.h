// A request to configure a reader while its service keeps reading, as a value:
// one payload (a JSON object) read into the operation it asks for, or into a
// refusal that says why, before anything is sent to the reader.
//
// The payload: {"id": ID, "set": {KEY: VALUE}} or {"id": ID, "get": KEY},
// and optionally "expires": an ISO 8601 time with its offset from UTC
// ("2025-01-31T12:00:00Z"). ID is a text of 1 to 128 characters or a whole
// number; it comes back in the response. One key per request:
//   set: reader_id 1..99, gain 1..7, address, frequency and channel 0..255,
//        rssi_level 0..250 (the ranges of kReaderCommands), exciter_ids [A, B]
//        (each 0..9999), reset (true), speed (one of the twelve serial
//        settings, such as "9600,n,8,1");
//   get: rssi_level, exciter_ids, info.
//
// The status words of a refusal:
//   too-large     the payload is over kMaxRequestBytes (only its first
//                 kMaxRequestBytes are looked at, for the id)
//   malformed     not JSON (nesting deeper than the parser's limit of 1024
//                 levels among them), not an object, a key twice in one
//                 object (at any depth), neither or both of "set" and "get",
//                 a "set" that is not an object or names nothing, or an
//                 "expires" that is not a UTC time
//   bad-id        "id" missing, or neither a text nor a whole number
//   unknown-key   a key the request does not know (at the top or in "set",
//                 or the text of "get")
//   too-many-keys more than one setting in "set"
//   wrong-type    a value of the wrong type (a text for a number, a number
//                 with a fraction, an exciter_ids that is not two numbers)
//   out-of-range  a value outside its range, a number past a double's range
//                 (1e400), a speed not in the list, reset other than true
//   expired       "expires" is not after the time the request is taken
// A refusal carries the request's id whenever one could be read: a response
// is then due. The id is read from the payload's bytes even when it is not
// JSON or too large: a text or whole number under "id" at the top level,
// within the first kMaxRequestBytes bytes. No response is sent for a bad id,
// for a payload whose top level is no object, and for one whose id is not
// found in those bytes (it comes later, or the payload breaks off before it):
// there is none to send it to.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/reader_commands.h"
#include "core/error.h"

namespace kestrin::app {

inline constexpr qsizetype kMaxRequestBytes = 4096;
inline constexpr qsizetype kMaxRequestIdLength = 128;

// The status words of a response to a request that was not run: the
// refusals above, "retained" (a retained request, never run) and
// "not-offered" (app/control_runner.h). Nothing reached the reader.
inline constexpr std::array<const char*, 10> kRefusalWords = {
    "too-large",  "malformed",    "bad-id",  "unknown-key", "too-many-keys",
    "wrong-type", "out-of-range", "expired", "retained",    "not-offered"};

// Whether a response's status word says that the request was not run.
constexpr bool IsRefusalWord(std::string_view status) {
  for (const char* word : kRefusalWords)
    if (status == word) return true;
  return false;
}

struct ControlRequest {
  QJsonValue id;                 // a text or a whole number, as given
  const ReaderCommand* key;      // what is asked: the row of its verb and key
  CommandValues values;          // the value of a setting, the serial setting's index, the two exciter IDs
  std::optional<QDateTime> expires;

  // The command it runs, with its words.
  const ReaderCommand& operation() const { return *key; }
};

struct ControlRefusal {
  std::string status;         // one of the words above
  std::string message;        // one English sentence
  std::optional<QJsonValue> id;  // the id, when one could be read: a response is due

  bool responseDue() const { return id.has_value(); }
};

class ParsedRequest {
 public:
  ParsedRequest(ControlRequest r) : request_(std::move(r)) {}  // NOLINT: a parse gives either
  ParsedRequest(ControlRefusal r) : refusal_(std::move(r)) {}  // NOLINT
  bool ok() const { return request_.has_value(); }
  const ControlRequest& request() const { return *request_; }
  const ControlRefusal& refusal() const { return refusal_; }

 private:
  std::optional<ControlRequest> request_;
  ControlRefusal refusal_;
};

// Whether `value`, what a response that says done carries under the key
// `k`, is one the operation can give: for a key that sets, a value its
// request could carry; for rssi_level read, a whole number in the range of
// the setting of that name; for exciter_ids read, two whole numbers of
// their range or texts of at most four characters (as the reader sent
// them); for info, an object. When it is not, the error (Malformed) says why
// as the end of a sentence ("rssi_level takes a value from 0 to 250"). A set
// key's value may be missing; a value read may not.
Result<void> CheckResponseValue(const ReaderCommand& k, const QJsonValue& value);

// Reads one payload, taken at `now` (a request that expires at or before it
// is refused). No clock of its own.
ParsedRequest ParseControlRequest(const QByteArray& payload, const QDateTime& now);

}  // namespace kestrin::app
