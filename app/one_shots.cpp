/*
 * Builds OneShot entries: for each operation, a function that runs it on a reader context, and two
 * functions that phrase what it will do and what it did, both from the same values. Values are
 * positional: a setting's value or a serial setting's index into BaudSpecs at 0, or the two
 * exciter IDs at 0 and 1.
 */
#include "app/one_shots.h"

#include <cstdio>

#include "radio/operations.h"
#include "text/text.h"

namespace kestrin::app {

namespace {

using reader::OpContext;
using reader::Outcome;

// Index 0 holds the serial setting's index, so its text is looked up in BaudSpecs.
std::string SpeedOf(const OneShotValues& v) { return BaudSpecs[static_cast<size_t>(v.at(0))]; }

// Fixed sentences for operations whose words do not depend on the values or the outcome.
std::function<std::string(const OneShotValues&)> Say(const char* text) {
  return [text](const OneShotValues&) { return std::string(text); };
}
std::function<std::string(const OneShotValues&, const Outcome&)> Said(const char* text) {
  return [text](const OneShotValues&, const Outcome&) { return std::string(text); };
}

}  // namespace

std::string ExciterText(int id1, int id2) {
  char text[32];
  // %04d pads each ID to four digits: (12, 34) gives "0012 0034".
  std::snprintf(text, sizeof text, "%04d %04d", id1, id2);
  return text;
}

OneShot OneShotOf(const ReaderSetting& s) {
  // The lambdas hold s by reference, so the setting must outlive the OneShot.
  return {[&s](OpContext& c, const OneShotValues& v) { return s.write(c, v.at(0)); },
          [&s](const OneShotValues& v) { return std::string("set the ") + s.label + " to " + s.text(v.at(0)); },
          [&s](const OneShotValues& v, const Outcome&) { return std::string(s.label) + " set to " + s.text(v.at(0)); }};
}

OneShot OneShotOf(Operation op) {
  switch (op) {
    case Operation::SetSpeed:
      return {[](OpContext& c, const OneShotValues& v) { return reader::SetSpeed(c, v.at(0)); },
              [](const OneShotValues& v) { return "change the serial setting to " + SpeedOf(v); },
              [](const OneShotValues& v, const Outcome&) { return "serial setting changed to " + SpeedOf(v); }};
    case Operation::SetExciterIds:
      return {[](OpContext& c, const OneShotValues& v) { return radio::SetExciterIds(c, v.at(0), v.at(1)); },
              [](const OneShotValues& v) { return "set the exciter IDs to " + ExciterText(v.at(0), v.at(1)); },
              [](const OneShotValues& v, const Outcome&) {
                return "exciter IDs set to " + ExciterText(v.at(0), v.at(1));
              }};
    case Operation::GetRssiLevel:
      return {[](OpContext& c, const OneShotValues&) { return radio::GetRssiLevel(c); }, Say("read the RSSI level"),
              [](const OneShotValues&, const Outcome& o) {
                // The read value is phrased with the "rssi" setting's own text, and is 0 when the
                // reader gave none.
                return "RSSI level " + FindReaderSetting("rssi")->text(o.value.value_or(0));
              }};
    case Operation::GetExciterIds:
      return {[](OpContext& c, const OneShotValues&) { return radio::GetExciterIds(c); }, Say("read the exciter IDs"),
              [](const OneShotValues&, const Outcome& o) {
                // The exciter IDs are shown as the reader sent them, made printable but not
                // reformatted.
                return "exciter IDs " + Printable(o.exciter1) + " " + Printable(o.exciter2);
              }};
    case Operation::Reset:
      return {[](OpContext& c, const OneShotValues&) { return reader::Reset(c); }, Say("reset the reader"),
              Said("reader reset")};
    case Operation::FactoryDefault:
      return {[](OpContext& c, const OneShotValues&) { return reader::FactoryDefault(c); },
              Say("restore the factory defaults"), Said("factory defaults restored")};
    case Operation::ReaderInfo:
      return {[](OpContext& c, const OneShotValues&) { return reader::ReaderInfo(c); },
              Say("get the reader's information"), [](const OneShotValues&, const Outcome& o) {
                return "reader ID " + Printable(o.id) + ", serial number " + Printable(o.serial) +
                       ", firmware version " + Printable(o.version);
              }};
  }
  // For a value outside the enum's cases, the OneShot's functions are left empty.
  return {};
}

}  // namespace kestrin::app
