// The reader link: one serial port at a time and the framed command exchange.
//
// A port is held for the length of one operation: OpenPort, any number of
// Transact calls, then one ClosePort. Each Transact frames a command, sends it
// (1 ms pause after each single byte, 5 ms after the block), and collects the
// reply for 120 ms counted from the send, reading on while bytes keep coming.
// A reply is complete at a CR only when its first byte was the LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/clock.h"
#include "link/frame.h"
#include "link/port.h"
#include "link/port_map.h"
#include "link/traffic.h"

namespace kestrin::link {

inline constexpr uint32_t kReplyTimeoutMs = 120;
inline constexpr int kReplyBufferSize = 1024;

class Link {
 public:
  Link(Port& port, PortMap& map, Clock& clock, EventHook& hook);

  // Opens port n with the serial parameter text. Refused while a port is
  // open; the open port stays open and in use. The error's detail is the
  // OpenError (OpenErrorOf): which device and why.
  Result<void> OpenPort(int n, const std::string& spec);
  // Gives the port its settings back and closes it; PortHandle keeps its value.
  // True when the port had been lost (the device went away) before.
  bool ClosePort();
  // Writes the low 8 bits of v, then pauses 1 ms.
  void SendByte(int v);
  // Writes k bytes in one write, then pauses 5 ms.
  void SendBlock(const uint8_t* p, int k);
  // One exchange: true when a complete reply frame came in time and verified.
  // A command holding TAB, LF or CR is not sent (it would break the frame).
  bool Transact(std::string_view command);
  // Checks the checksum of the frame in ReplyBuffer of length ReplyLength.
  bool VerifyReply() const;

  bool portOpen() const { return port_.isOpen(); }
  // True when the port that OpenPort opened went away (the device vanished)
  // before ClosePort.
  bool portLost() const { return held_ && !port_.isOpen(); }
  // The device of the port OpenPort opened last (kept after ClosePort).
  const std::string& openedDevice() const { return openedDevice_; }

  // The state of the last exchange.
  intptr_t PortHandle = 0;
  uint8_t ReplyBuffer[kReplyBufferSize] = {};
  int ReplyLength = 0;
  std::string ReplyText;

  // Where each exchange and each opening is reported; none by default.
  void setTrafficObserver(TrafficObserver* observer) { observer_ = observer; }
  TrafficObserver* trafficObserver() const { return observer_; }

  Port& port() { return port_; }
  Clock& clock() { return clock_; }
  EventHook& hook() { return hook_; }

 private:
  Port& port_;
  PortMap& map_;
  Clock& clock_;
  EventHook& hook_;
  TrafficRecord::Ending exchange(std::string_view command, TrafficRecord* r);
  void report(TrafficRecord& r);

  TrafficObserver* observer_ = nullptr;
  int openedPort_ = 0;
  std::string openedDevice_;
  bool held_ = false;  // between a successful OpenPort and its ClosePort
};

}  // namespace kestrin::link
