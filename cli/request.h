// What the command line asks for, checked in full before anything is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "cli/tag_record.h"
#include "site/site.h"

namespace kestrin::cli {

// The exit codes. The first clause of each comment names the code; --help,
// README and kestrin(1) say it in those words (packaging/tests/exit-codes.sh).
enum Exit : int {
  kDone = 0,        // done
  kFailed = 1,      // the reader did not answer, or the operation failed; or standard output could not be written
  kUsage = 2,       // usage error; nothing goes on the wire
  kPortClosed = 3,  // the port could not be opened; or the settings file could not be read, the MQTT broker
                    // could not be reached or refused the login, or a folder to write in was refused as unsafe
  kNotFound = 4,    // the scan found no reader
  kNoResponse = 5,  // no response within the time-out; --via: the reader's bridge did not answer the request
};

struct Request {
  // "ports", "scan", "info", "read", "reset", "factory", "set id", "set speed",
  // "set gain", "set address", "set frequency", "set channel", "set rssi",
  // "set exciter", "get rssi", "get exciter".
  std::string command;
  std::vector<int> values;  // the values of a set command (a speed as its index)

  std::optional<int> port;            // --port N
  std::optional<std::string> device;  // --device PATH
  std::optional<int> speed;           // --speed SPEC, as its index
  std::string config;                 // --config FILE; empty: the user's settings file
  bool json = false;
  bool trace = false;
  bool quiet = false;
  bool noSave = false;                // scan --no-save
  bool all = false;                   // scan --all: every port at once
  std::string writeConf;              // scan --all --write-conf DIR
  std::string confMqttUrl;            // scan --all --mqtt URL: the broker the option files name

  // read
  TagFormat format = TagFormat::Text;
  std::optional<long long> count;
  std::optional<double> durationS;
  bool unique = false;
  bool events = false;        // --events: visits (arrive, leave) in place of reads
  double absentAfterS = 10;   // --absent-after SECONDS
  int minReads = 1;           // --min-reads N

  // read --mqtt: the options as given, and the broker they name (checked, the
  // password resolved) when --mqtt was given.
  mqtt::BridgeOptions mqtt;
  std::optional<mqtt::BrokerUrl> broker;

  // set, get, info and reset --via URL: the broker (checked, the password
  // resolved) whose bridge of reader `reader` runs the command; its response
  // awaited for at most timeoutS.
  std::optional<mqtt::BrokerUrl> via;
  std::string reader;
  double timeoutS = 10;

  // kestrin site.
  site::SiteOptions site;
};

// Parses the arguments. Returns the exit code when the program ends here
// (help: 0, usage error: 2, with the text printed), nothing when `out` is to
// be run.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Request* out);

// The index of a serial setting given as one of the twelve texts or as its
// index 0-11; -1 for anything else.
int SpeedIndex(const std::string& text);

}  // namespace kestrin::cli
