// What a tag reading tells whoever follows it, with no window involved.
#pragma once

#include <string>

namespace kestrin {

// The events of tag reading, in the order they happen: every tag read that the
// TAG ID panel shows, the reading's port lost and back, and the end of a
// reading that had started. The tag list, the command line's records and the
// MQTT status all take them from here.
class TagListener {
 public:
  virtual ~TagListener() = default;
  // The eight characters of a verified tag reply, as the reader sent them.
  virtual void tagRead(const std::string& tagChars) = 0;
  // The port went away (the device vanished); `why` is the note the message
  // panel's tooltip shows (UTF-8). The same port is tried again about once a
  // second.
  virtual void portLost(int /*port*/, const std::string& /*why*/) {}
  // The lost port opened again; reading goes on.
  virtual void portBack(int /*port*/) {}
  // The reading ended; `portLost`: its port was still lost (a failure).
  virtual void readingEnded(bool /*portLost*/) {}
};

}  // namespace kestrin
