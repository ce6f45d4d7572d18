/*
 * Text and lookup methods for the rows of kReaderCommands. givenText() turns the values given into
 * words. taskText() and doneText() put that value, or the value read back, into the row's own
 * pattern, or into one built from its label. helpText(), name() and word() derive its --help line
 * and names. FindCommand() and FindRequestKey() search the table in row order.
 */
#include "app/reader_commands.h"

#include <cctype>
#include <cstdio>

#include "text/text.h"

namespace kestrin::app {

namespace {

// The pattern with "%v" replaced by the value.
std::string Fill(const char* pattern, const std::string& value) {
  std::string text = pattern;
  const size_t at = text.find("%v");
  // Only the first "%v" is replaced; a pattern without one, such as "reader reset", is returned
  // unchanged.
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

std::string ExciterText(int id1, int id2) {
  char text[32];
  // Example: 12 and 34 give "0012 0034"; a value of more than four digits is written in full.
  std::snprintf(text, sizeof text, "%04d %04d", id1, id2);
  return text;
}

std::string ReaderCommand::numberText(int value) const {
  char buf[16];
  // The row's width sets the zero padding: width 3 and value 5 give "005"; width 0 gives the bare
  // digits.
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

std::string ReaderCommand::givenText(const CommandValues& v) const {
  switch (takes) {
    case Takes::Number: return numberText(v.at(0));
    // The value is an index into BaudSpecs; v.at() throws std::out_of_range when no value was
    // given.
    case Takes::Speed: return link::BaudSpecs[static_cast<size_t>(v.at(0))];
    case Takes::TwoIds: return ExciterText(v.at(0), v.at(1));
    // Nothing and Yes carry no value, so the text is empty.
    default: return {};
  }
}

std::string ReaderCommand::taskText(const CommandValues& v) const {
  // With no task of its own, the label gives the pattern: "set the gain level to %v".
  const std::string pattern = task ? task : std::string("set the ") + label + " to %v";
  return Fill(pattern.c_str(), givenText(v));
}

std::string ReaderCommand::doneText(const CommandValues& v, const reader::Outcome& o) const {
  std::string value;
  switch (reads) {
    case Reads::Nothing: value = givenText(v); break;
    // An outcome without a value is written as 0 at the row's width.
    case Reads::Number: value = numberText(o.value.value_or(0)); break;
    case Reads::TwoIds: value = Printable(o.exciter1) + " " + Printable(o.exciter2); break;
    case Reads::Identity:
      value = "reader ID " + Printable(o.id) + ", serial number " + Printable(o.serial) + ", firmware version " +
              Printable(o.version);
      break;
  }
  const std::string pattern = done ? done : std::string(label) + " set to %v";
  return Fill(pattern.c_str(), value);
}

std::string ReaderCommand::name() const {
  std::string text = label;
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string ReaderCommand::helpText() const {
  std::string text = help ? help : name();
  // The range is written as "min-max", for example ", 1-7".
  const std::string span = std::to_string(range.min) + "-" + std::to_string(range.max);
  if (takes == Takes::Number) text += ", " + span;
  if (takes == Takes::TwoIds) text += ", " + span + " each";
  return text;
}

std::string_view ReaderCommand::word() const {
  const std::string_view all = command;
  // With no space, rfind gives npos, and npos + 1 wraps to 0, so the whole command is returned.
  return all.substr(all.rfind(' ') + 1);
}

const ReaderCommand* FindCommand(std::string_view command) {
  for (const ReaderCommand& c : kReaderCommands)
    if (command == c.command) return &c;
  return nullptr;
}

// The key is tested for null first because a row such as "factory" has none; the verb separates
// rows that share a key, such as "rssi_level".
const ReaderCommand* FindRequestKey(Verb verb, std::string_view key) {
  for (const ReaderCommand& c : kReaderCommands)
    if (c.key && c.verb == verb && key == c.key) return &c;
  return nullptr;
}

}  // namespace kestrin::app
