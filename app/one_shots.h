// The one-shot operations a front end runs by name (the command line's set,
// get, reset, factory and info; the bridge's requests), each with the words
// that tell a person what it does and what it did. Each fact is written here
// once; the front ends pick the entries and add what is their own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/reader_settings.h"
#include "reader/operations.h"

namespace kestrin::app {

// The values an operation is given: a setting's value, a serial setting's
// index, the two exciter IDs; none for the others.
using OneShotValues = std::vector<int>;

struct OneShot {
  std::function<reader::Outcome(reader::OpContext&, const OneShotValues&)> run;
  // What it does, as said in a sentence: "set the gain level to 3".
  std::function<std::string(const OneShotValues&)> task;
  // What it did, from the values given and its outcome (done): "gain level
  // set to 3", "RSSI level 120".
  std::function<std::string(const OneShotValues&, const reader::Outcome&)> done;
};

enum class Operation { SetSpeed, SetExciterIds, GetRssiLevel, GetExciterIds, Reset, FactoryDefault, ReaderInfo };

// A setting of one value, as the table of the reader's settings has it.
OneShot OneShotOf(const ReaderSetting& s);
OneShot OneShotOf(Operation op);

// "0012 0034": two exciter IDs written with four digits.
std::string ExciterText(int id1, int id2);

}  // namespace kestrin::app
