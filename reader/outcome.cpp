/*
 * Turns a Status into the lowercase word the front ends print, and a word back into its Status.
 * StatusOfWord compares the word with StatusWord of each of the six statuses in turn, so the two
 * functions stay matched.
 */
#include "reader/outcome.h"

namespace kestrin::reader {

const char* StatusWord(Status s) {
  switch (s) {
    case Status::Done: return "done";
    case Status::NoReader: return "no-reader";
    case Status::PortNotOpened: return "port-not-opened";
    case Status::NoAnswer: return "no-answer";
    case Status::ReplyWrong: return "reply-wrong";
    case Status::Failed: return "failed";
  }
  // Reached only for a value outside the six named statuses; StatusOfWord never returns a status
  // for it.
  return "";
}

std::optional<Status> StatusOfWord(std::string_view word) {
  for (const Status s : {Status::Done, Status::NoReader, Status::PortNotOpened, Status::NoAnswer, Status::ReplyWrong,
                         Status::Failed})
    if (word == StatusWord(s)) return s;
  return std::nullopt;
}

}  // namespace kestrin::reader
