// The simulated Kestrin reader: its state and its answers, as pure code.
//
// Every reply is a complete reply frame (LF, payload, two upper-case checksum
// characters, CR). Positions below are 1-based in the frame.
//
//   "A00B"           reader info, 16 bytes: "B" at 2, reader ID at 3-4, "-" at 5,
//                    serial number at 6-13.
//   "A00V"           version, 16 bytes: "VER:" at 2-5, version text at 6-13.
//   "A00C"+SN(8)+ID(2)  sets the reader ID when SN is this reader's serial number
//                    and ID two decimal digits; ack. Any other serial: no answer.
//   "A00E"+D         D one of 0-9, A, B: ack (sent at the old speed), then the
//                    reader listens at speed index D.
//   "A00HR"          restart: ack; tag reads start again at the first tag.
//   "A00X5A"         factory settings: ack (at the old speed), then ID "01", speed
//                    index 5, address 49, frequency 59, channel 0, gain C7, RSSI
//                    level 0, exciter IDs "0000" and "0000".
//   "A00F"           tag read, 17 bytes: "FTAG:" at 2-6, tag ID at 7-14; the tags
//                    of the list in turn. No answer when the list is empty.
//                    With a scene, the scene's answer (sim/scene.h) at the
//                    time given by setTime().
//   "A00W"+RR+"01"+VV  register RR (06 address, 0F frequency, 0B channel, 1C gain)
//                    := VV (two upper-case hexadecimal characters); ack.
//   "A00O"+VV        RSSI level := VV; ack.
//   "A00O"           RSSI level, 10 bytes: "RSSI" at 2-5, level at 6-7 ("%02X").
//   "A00P"+ID1+ID2   exciter IDs := two four-character texts; ack.
//   "A00P"           exciter IDs, 16 bytes: "EXID" at 2-5, ID1 at 6-9, ID2 at 10-13.
//
// The ack is the 8-byte frame LF "A00" <command letter> <checksum> CR; the ack
// to a register write is 0A 41 30 30 57 31 43 0D.
// Malformed arguments, unknown commands and frames with a wrong checksum get
// no answer.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame.h"
#include "link/protocol.h"
#include "sim/scene.h"
#include "text/error.h"

namespace kestrin::sim {

// The reader ID as the reader sends it: two decimal digits.
std::string ReaderIdText(int id);

struct ReaderConfig {
  std::string serial = "KT000001";
  std::string id = ReaderIdText(link::kFactoryReaderId);
  std::string version = "01.85-01";
  int speed = link::kDefaultBaudRateNo;
  std::vector<std::string> tags = {"0012D687", "FFFFFFFF", "7FFFFFFF"};
  // In place of the tag list: a scene played from the first tag poll.
  std::optional<Scene> scene;
  uint64_t seed = 1;
};

// Whether the configuration is usable; else what is wrong with it (Malformed).
Result<void> ValidateConfig(const ReaderConfig& config);

class ReaderModel {
 public:
  explicit ReaderModel(ReaderConfig config = {});

  // The whole reply frame to a command text, or nothing when the reader stays
  // silent. May change the reader's state (ID, speed, registers, ...).
  std::optional<std::string> handle(std::string_view command);
  // The reply to a tag poll: the scene's tag in the field now, or the next of the list.
  std::optional<std::string> poll();
  // The time now, in ms on a steady clock: a scene is played on it.
  void setTime(int64_t ms) { nowMs_ = ms; }
  // The same for a received transmit frame: a wrong checksum gets no answer.
  std::optional<std::string> respond(const link::CommandScanner::Command& frame);

  const std::string& serial() const { return config_.serial; }
  const std::string& id() const { return config_.id; }
  const std::string& version() const { return config_.version; }
  int speed() const { return config_.speed; }
  int baud() const { return link::kSerialSettings[static_cast<size_t>(config_.speed)].baud; }
  char parity() const { return link::kSerialSettings[static_cast<size_t>(config_.speed)].parity; }
  const std::vector<std::string>& tags() const { return config_.tags; }
  int rssi() const { return rssi_; }
  const std::string& exciter1() const { return exciter1_; }
  const std::string& exciter2() const { return exciter2_; }
  // The value of a register, or -1 when the reader has no such register.
  int reg(int address) const;

 private:
  void factoryDefaults();
  ReaderConfig config_;
  size_t nextTag_ = 0;
  std::optional<ScenePlayer> scene_;
  int64_t nowMs_ = 0;
  int64_t sceneStart_ = -1;  // the time of the first tag poll
  int rssi_ = link::kFactoryRssi;
  std::string exciter1_ = link::kFactoryExciterId;
  std::string exciter2_ = link::kFactoryExciterId;
  std::map<int, int> regs_;
};

}  // namespace kestrin::sim
