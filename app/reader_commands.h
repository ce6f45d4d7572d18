// Every one-shot command a front end runs at the reader, one row each: the
// command line's words, the bridge's request key, what the command is given
// and in what range, the operation it calls, what it reads back, and the words
// that tell a person what it does and did. The command line's grammar and
// results, --via, the bridge's requests and responses and its Home Assistant
// controls are all made from these rows; the compiler rejects a row that is
// not complete (RowsComplete below).
//
// A new setting of one number is one row here, beside its protocol fact, its
// operation and the window's handler.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "link/protocol.h"
#include "radio/operations.h"
#include "reader/operations.h"

namespace kestrin::app {

// The values a command is given: a setting's value, a serial setting's
// index, the two exciter IDs; none for the others.
using CommandValues = std::vector<int>;

// How a request names it: under "set" or as the text of "get".
enum class Verb { Set, Get };

// What a command is given.
enum class Takes {
  Nothing,
  Number,  // one whole number of `range`
  Speed,   // one of the twelve serial settings (its index)
  TwoIds,  // two whole numbers of `range`
  Yes,     // nothing on the command line; `true` in a request (reset)
};

// What a command reads back when it succeeds.
enum class Reads {
  Nothing,
  Number,    // Outcome::value, of `range`
  TwoIds,    // Outcome::exciter1 and exciter2, as the reader sent them
  Identity,  // Outcome::id, serial and version
};

struct ReaderCommand {
  const char* command;  // the command line's words: "set gain"
  const char* key;      // the request key ("gain"); nullptr when no request runs it
  Verb verb;
  Takes takes;
  Reads reads;
  link::ValueRange range;  // of the number given or read, of each ID
  int width;               // digits a number is written with ("005")
  const char* label;       // how a sentence names it: "gain level"
  // The command's line in --help; nullptr: its label, capitalised. A range
  // given is added to it (", 1-7").
  const char* help;
  // What it does and what it did, "%v" standing for the value given or read;
  // nullptr: "set the LABEL to %v" and "LABEL set to %v".
  const char* task;
  const char* done;
  reader::Outcome (*run)(reader::OpContext&, const CommandValues&);

  // The value given, as a person reads it: "005", "9600,n,8,1", "0012 0034".
  std::string givenText(const CommandValues& v) const;
  // What it does, as said in a sentence: "set the gain level to 3".
  std::string taskText(const CommandValues& v) const;
  // What it did, from the values given and its outcome: "gain level set to
  // 3", "RSSI level 120".
  std::string doneText(const CommandValues& v, const reader::Outcome& o) const;
  // A number of this command written with its width.
  std::string numberText(int value) const;
  // Its line in --help and its name in a list of controls.
  std::string helpText() const;
  std::string name() const;  // the label, capitalised: "Gain level"
  // The last word of the command: "gain", "rssi".
  std::string_view word() const;
  bool requested() const { return key != nullptr; }
};

namespace detail {
template <reader::Outcome (*F)(reader::OpContext&)>
reader::Outcome Run(reader::OpContext& c, const CommandValues&) {
  return F(c);
}
template <reader::Outcome (*F)(reader::OpContext&, int)>
reader::Outcome RunOne(reader::OpContext& c, const CommandValues& v) {
  return F(c, v.at(0));
}
template <reader::Outcome (*F)(reader::OpContext&, int, int)>
reader::Outcome RunTwo(reader::OpContext& c, const CommandValues& v) {
  return F(c, v.at(0), v.at(1));
}
}  // namespace detail

// The exciter IDs: two values of this range, written with four digits.
inline constexpr link::ValueRange kExciterIds = link::kExciterIdRange;

// The order is the order of the command line's --help (within "set", the
// one-number settings come first) and of a request's list of keys.
inline constexpr std::array<ReaderCommand, 13> kReaderCommands = {{
    {"set id", "reader_id", Verb::Set, Takes::Number, Reads::Nothing, link::kReaderIdRange, 2, "reader ID", nullptr,
     nullptr, nullptr, detail::RunOne<reader::SetReaderId>},
    {"set gain", "gain", Verb::Set, Takes::Number, Reads::Nothing, link::kGainRange, 1, "gain level", nullptr, nullptr,
     nullptr, detail::RunOne<radio::WriteGain>},
    {"set address", "address", Verb::Set, Takes::Number, Reads::Nothing, link::kRegisterRange, 3, "address register",
     nullptr, nullptr, nullptr, detail::RunOne<radio::WriteAddress>},
    {"set frequency", "frequency", Verb::Set, Takes::Number, Reads::Nothing, link::kRegisterRange, 3,
     "frequency register", nullptr, nullptr, nullptr, detail::RunOne<radio::WriteFrequency>},
    {"set channel", "channel", Verb::Set, Takes::Number, Reads::Nothing, link::kRegisterRange, 3, "channel register",
     nullptr, nullptr, nullptr, detail::RunOne<radio::WriteChannel>},
    {"set rssi", "rssi_level", Verb::Set, Takes::Number, Reads::Nothing, link::kRssiRange, 3, "RSSI level", nullptr,
     nullptr, nullptr, detail::RunOne<radio::SetRssiLevel>},
    {"set exciter", "exciter_ids", Verb::Set, Takes::TwoIds, Reads::Nothing, kExciterIds, 4, "exciter IDs",
     "The two exciter IDs", nullptr, nullptr, detail::RunTwo<radio::SetExciterIds>},
    {"reset", "reset", Verb::Set, Takes::Yes, Reads::Nothing, {}, 0, "reset", "Restart the reader", "reset the reader",
     "reader reset", detail::Run<reader::Reset>},
    {"set speed", "speed", Verb::Set, Takes::Speed, Reads::Nothing, link::kSpeedIndexRange, 0, "serial setting",
     "The reader's serial setting (takes effect at once)", "change the serial setting to %v",
     "serial setting changed to %v", detail::RunOne<reader::SetSpeed>},
    {"get rssi", "rssi_level", Verb::Get, Takes::Nothing, Reads::Number, link::kRssiRange, 3, "RSSI level",
     "The RSSI level", "read the RSSI level", "RSSI level %v", detail::Run<radio::GetRssiLevel>},
    {"get exciter", "exciter_ids", Verb::Get, Takes::Nothing, Reads::TwoIds, kExciterIds, 4, "exciter IDs",
     "The two exciter IDs", "read the exciter IDs", "exciter IDs %v", detail::Run<radio::GetExciterIds>},
    {"info", "info", Verb::Get, Takes::Nothing, Reads::Identity, {}, 0, "reader information",
     "Reader ID, serial number and firmware version", "get the reader's information", "%v",
     detail::Run<reader::ReaderInfo>},
    {"factory", nullptr, Verb::Set, Takes::Nothing, Reads::Nothing, {}, 0, "factory defaults",
     "Return the reader to its factory settings", "restore the factory defaults", "factory defaults restored",
     detail::Run<reader::FactoryDefault>},
}};

constexpr bool SameText(const char* a, const char* b) { return a && b && std::string_view(a) == b; }

// A row is complete: it has its words and its operation; a number given or
// read has a range and a width; a command without its own words is one that
// sets a value; a request sets what it is given and gets what it reads.
constexpr bool RowComplete(const ReaderCommand& c) {
  if (!c.command || !*c.command || !c.label || !c.run) return false;
  const bool numbers = c.takes == Takes::Number || c.takes == Takes::TwoIds || c.reads == Reads::Number ||
                       c.reads == Reads::TwoIds;
  if (numbers && (c.range.min > c.range.max || c.width < 1)) return false;
  if ((!c.task || !c.done) && (c.takes != Takes::Number && c.takes != Takes::TwoIds)) return false;
  if (c.takes != Takes::Nothing && c.reads != Reads::Nothing) return false;
  if (c.key && c.verb == Verb::Get && c.takes != Takes::Nothing) return false;
  if (c.key && c.verb == Verb::Set && c.reads != Reads::Nothing) return false;
  return c.takes != Takes::Yes || c.key;
}

// Every row is complete, and no two rows share a command or a request key of
// the same verb.
constexpr bool RowsComplete() {
  for (size_t i = 0; i < kReaderCommands.size(); ++i) {
    const ReaderCommand& a = kReaderCommands[i];
    if (!RowComplete(a)) return false;
    for (size_t j = i + 1; j < kReaderCommands.size(); ++j) {
      const ReaderCommand& b = kReaderCommands[j];
      if (SameText(a.command, b.command)) return false;
      if (a.verb == b.verb && SameText(a.key, b.key)) return false;
    }
  }
  return true;
}
static_assert(RowsComplete(), "each reader command is one complete row");

// The row of that command ("set gain"); nullptr for none.
const ReaderCommand* FindCommand(std::string_view command);
// The row a request names by its verb and key; nullptr for none.
const ReaderCommand* FindRequestKey(Verb verb, std::string_view key);

// "0012 0034": two exciter IDs written with four digits.
std::string ExciterText(int id1, int id2);

}  // namespace kestrin::app
