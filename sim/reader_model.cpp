/*
 * Models the reader's state and its answers. ValidateConfig checks a configuration. ReaderModel
 * starts from the factory state but keeps the configured ID and speed. respond turns each scanned
 * command frame into a reply frame, or into no reply. Settings commands change the state that
 * later queries report. A tag read comes from the scene, timed by setTime, or else from the tag
 * list in turn.
 */
#include "sim/reader_model.h"

#include "text/text.h"
namespace kestrin::sim {

namespace {

bool IsUpperHex(char c) { return link::HexDigit(c) >= 0; }
bool IsHex(char c) { return link::HexDigit(c, true) >= 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Printable ASCII without the space: safe inside any frame.
bool IsPrintable(char c) { return c > 0x20 && c < 0x7F; }

// True for an empty string.
bool All(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// Expects two upper hexadecimal digits that the caller has already checked; "C7" gives 199.
int UpperHexByte(std::string_view two) { return link::HexDigit(two[0]) * 16 + link::HexDigit(two[1]); }

}  // namespace

// Only the last two decimal digits are kept: 7 gives "07", 123 gives "23".
std::string ReaderIdText(int id) {
  return {static_cast<char>('0' + id / 10 % 10), static_cast<char>('0' + id % 10)};
}

// The scene is not checked here. An empty tag list passes, and the reader then sees no tag.
Result<void> ValidateConfig(const ReaderConfig& c) {
  const auto wrong = [](std::string why) { return Error(Error::Kind::Malformed, std::move(why)); };
  if (c.serial.size() != 8 || !All(c.serial, IsPrintable)) return wrong("serial number must be 8 printable characters");
  if (c.id.size() != 2 || !All(c.id, IsDigit)) return wrong("reader ID must be two decimal digits");
  if (c.version.size() != 8 || !All(c.version, IsPrintable)) return wrong("version must be 8 printable characters");
  if (c.speed < link::kSpeedIndexRange.min || c.speed > link::kSpeedIndexRange.max)
    return wrong("speed index must be " + std::to_string(link::kSpeedIndexRange.min) + " to " +
                 std::to_string(link::kSpeedIndexRange.max));
  for (const std::string& tag : c.tags)
    if (tag.size() != 8 || !All(tag, IsHex))
      return wrong("tag \"" + Printable(tag) + "\" is not 8 hexadecimal characters");
  return {};
}

// factoryDefaults also overwrites the ID and the speed, so the configured ones are saved and put
// back afterwards. Registers, RSSI and exciter IDs start at factory values; ID and speed start as
// configured.
ReaderModel::ReaderModel(ReaderConfig config) : config_(std::move(config)) {
  if (config_.scene) scene_.emplace(*config_.scene, config_.seed);
  const std::string id = config_.id;
  const int speed = config_.speed;
  factoryDefaults();
  config_.id = id;
  config_.speed = speed;
}

void ReaderModel::factoryDefaults() {
  config_.id = ReaderIdText(link::kFactoryReaderId);
  config_.speed = link::kDefaultBaudRateNo;
  regs_ = {{link::kRegAddress, link::kFactoryAddress},
           {link::kRegFrequency, link::kFactoryFrequency},
           {link::kRegChannel, link::kFactoryChannel},
           {link::kRegGain, link::kFactoryGainRegister}};
  rssi_ = link::kFactoryRssi;
  exciter1_ = exciter2_ = link::kFactoryExciterId;
}

// Returns -1 for an address that factoryDefaults did not create; writes never add a register.
int ReaderModel::reg(int address) const {
  auto it = regs_.find(address);
  return it == regs_.end() ? -1 : it->second;
}

std::optional<std::string> ReaderModel::respond(const link::CommandScanner::Command& frame) {
  // A frame with a wrong checksum gets no answer, whatever its text.
  if (!frame.checksumOk) return std::nullopt;
  return handle(frame.text);
}

std::optional<std::string> ReaderModel::handle(std::string_view cmd) {
  // The command whose text `cmd` begins with; its argument is the rest.
  std::string_view arg;
  // A prefix match that also sets arg. The first command that matches wins, so the order of the
  // checks below decides between commands whose texts begin alike.
  const auto is = [&cmd, &arg](std::string_view command) {
    if (cmd.substr(0, command.size()) != command) return false;
    arg = cmd.substr(command.size());
    return true;
  };
  const auto ack = [&cmd] { return link::AckReply(cmd[link::kCommandLetterAt]); };
  const auto width = [](link::ReplyField f) { return static_cast<size_t>(f.width); };

  if (is(link::kCmdReaderInfo)) {
    if (!arg.empty()) return std::nullopt;
    return link::ComposeReply(link::kReaderInfoReply,
                              {{link::kReaderIdField, config_.id}, {link::kSerialField, config_.serial}});
  }
  if (is(link::kCmdVersion)) {
    if (!arg.empty()) return std::nullopt;
    return link::ComposeReply(link::kVersionReply, {{link::kVersionField, config_.version}});
  }
  if (is(link::kCmdSetId)) {
    // The argument is the reader's own serial number followed by the new two-digit ID. With serial
    // KT000001, "KT00000107" sets ID 07; any other serial gets no answer.
    const size_t serial = width(link::kSerialField);
    if (arg.size() != serial + width(link::kReaderIdField) || arg.substr(0, serial) != config_.serial ||
        !All(arg.substr(serial), IsDigit))
      return std::nullopt;
    config_.id = std::string(arg.substr(serial));
    return ack();
  }
  if (is(link::kCmdSetSpeed)) {
    // One upper hexadecimal digit no higher than the top speed index. The new index is stored
    // before the ack is made, and a caller sees the change by comparing speed() before and after
    // the call.
    if (arg.size() != 1 || !IsUpperHex(arg[0])) return std::nullopt;
    const int index = link::HexDigit(arg[0]);
    if (index > link::kSpeedIndexRange.max) return std::nullopt;
    config_.speed = index;
    return ack();
  }
  if (is(link::kCmdReset)) {
    if (!arg.empty()) return std::nullopt;
    // Restarts the tag list at its first tag; a scene is not affected.
    nextTag_ = 0;
    return ack();
  }
  if (is(link::kCmdFactory)) {
    if (!arg.empty()) return std::nullopt;
    // Unlike the constructor, this also resets the ID and speed to factory values.
    factoryDefaults();
    return ack();
  }
  if (is(link::kCmdTagRead)) return arg.empty() ? poll() : std::nullopt;
  if (is(link::kCmdWriteRegister)) {
    // Six upper hexadecimal characters: register, write count, value. "0F0159" writes 0x59 to
    // register 0x0F, provided "01" equals kRegisterWriteCount. An unknown register gets no answer.
    if (arg.size() != 6 || !All(arg, IsUpperHex) || arg.substr(2, 2) != link::kRegisterWriteCount)
      return std::nullopt;
    auto it = regs_.find(UpperHexByte(arg.substr(0, 2)));
    if (it == regs_.end()) return std::nullopt;
    it->second = UpperHexByte(arg.substr(4, 2));
    return ack();
  }
  if (is(link::kCmdRssi)) {
    // With no argument this is a query; two upper hexadecimal digits set the level.
    if (arg.empty()) return link::ComposeReply(link::kRssiReply, {{link::kRssiField, link::ByteToHex(rssi_)}});
    if (arg.size() != 2 || !All(arg, IsUpperHex)) return std::nullopt;
    rssi_ = UpperHexByte(arg);
    return ack();
  }
  if (is(link::kCmdExciter)) {
    if (arg.empty())
      return link::ComposeReply(link::kExciterReply,
                                {{link::kExciter1Field, exciter1_}, {link::kExciter2Field, exciter2_}});
    const size_t id = width(link::kExciter1Field);
    // Two printable IDs, each the width of the exciter field, taken as the first and the second
    // half of the argument.
    if (arg.size() != 2 * id || !All(arg, IsPrintable)) return std::nullopt;
    exciter1_ = std::string(arg.substr(0, id));
    exciter2_ = std::string(arg.substr(id, id));
    return ack();
  }
  return std::nullopt;
}

std::optional<std::string> ReaderModel::poll() {
  if (scene_) {
    // The scene's clock starts at the first tag read, not at construction, using the time last
    // given to setTime.
    if (sceneStart_ < 0) sceneStart_ = nowMs_;
    const std::optional<std::string> tag = scene_->poll(nowMs_ - sceneStart_);
    if (!tag) return std::nullopt;
    return link::ComposeReply(link::kTagReply, {{link::kTagField, *tag}});
  }
  if (config_.tags.empty()) return std::nullopt;
  // Round robin: with three tags, reads give the first, second and third tag, then the first
  // again. nextTag_ always stays below the list size.
  const std::string& tag = config_.tags[nextTag_ % config_.tags.size()];
  nextTag_ = (nextTag_ + 1) % config_.tags.size();
  return link::ComposeReply(link::kTagReply, {{link::kTagField, tag}});
}

}  // namespace kestrin::sim
