// The command line's grammar, on CLI11. Every value is checked here, so a
// usage error ends the program before a port is opened.
#include <cctype>
#include <CLI/CLI.hpp>
#include <QFile>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bridge/broker_url.h"
#include "cli/output.h"
#include "cli/request.h"
#include "cli/text.h"
#include "app/reader_commands.h"
#include "link/port_map.h"
#include "link/protocol.h"

namespace kestrin::cli {

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the reader did not answer, or the operation failed; or standard output could\n"
    "     not be written\n"
    "  2  usage error (nothing goes on the wire)\n"
    "  3  the port could not be opened (not mapped, missing, busy, permission denied),\n"
    "     the settings file could not be read, the MQTT broker refused the login at\n"
    "     start (--via: could not be reached), or a folder to write in was refused as\n"
    "     unsafe\n"
    "  4  the scan found no reader\n"
    "  5  no response within the time-out (--via: the reader's bridge did not answer)\n";

// A whole decimal number of at most 12 digits, no sign, no prefix.
std::optional<long long> Decimal(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  for (char ch : text)
    if (ch < '0' || ch > '9') return std::nullopt;
  return std::stoll(text);
}

CLI::Validator DecimalIn(long long min, long long max) {
  const std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        const auto n = Decimal(text);
        if (!n || *n < min || *n > max) return "must be " + range;
        return {};
      },
      "");
}

CLI::Validator InRange(link::ValueRange r) { return DecimalIn(r.min, r.max); }

const CLI::Validator kSpeed(
    [](std::string& text) -> std::string {
      if (SpeedIndex(text) < 0) return "must be one of the twelve serial settings (\"38400,n,8,1\") or 0-11";
      return {};
    },
    "");

const CLI::Validator kNotEmpty([](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; },
                               "");

// The longest reading --duration takes (the timer counts milliseconds in 31 bits).
constexpr long long kMaxDurationS = 2000000;

// Seconds as plain decimal, like every other number: digits, at most one
// point, no sign, no exponent, no prefix.
std::optional<double> Seconds(const std::string& text) {
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string("0") : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  if (!fraction.empty() && !Decimal(fraction)) return std::nullopt;
  if (!whole.empty() && !Decimal(whole)) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
      const auto s = Seconds(text);
      if (!s || *s <= 0 || *s > kMaxDurationS)
        return "must be a number of seconds above 0 and at most " + std::to_string(kMaxDurationS) +
               " (about 23 days), in plain decimal";
      return {};
    },
    "");

const CLI::Validator kFormat(
    [](std::string& text) -> std::string {
      return text == "text" || text == "csv" || text == "jsonl" ? "" : "must be text, csv or jsonl";
    },
    "");

// The options of every command that talks to a reader.
struct Common {
  std::string port, device, speed;
};

// What the arguments give, as text, before it goes into the request.
struct Given {
  Request r;
  Common common;
  std::vector<std::string> values;
  std::string format = "text", count, duration;
  std::string mqttUrl, mqttCa, mqttPasswordFile, mqttQueue = "100000", mqttQueueMb = "100", mqttQueueDir,
      mqttDrain = "5", mqttDiscovery;
  std::string viaUrl, viaTimeout = "10";
  bool mqttEventsOnly = false;
  bool mqttControl = false;
  std::string tagNames;
  CLI::App* read = nullptr;
  // kestrin site.
  struct {
    std::string http = "127.0.0.1:8080", passwordFile, readers, stateDir, retention = "30", timeout = "10", discovery;
    bool publish = false;
  } site;
};

// The passwords of the URLs among the arguments of this parse: a message may
// quote any argument, and none of them is ever printed.
std::vector<std::string> gPasswords;

void AddReaderOptions(CLI::App* cmd, Given& g, bool json = true) {
  const std::string ports = std::to_string(link::kFirstPort) + "-" + std::to_string(link::kLastPort);
  cmd->add_option("--port", g.common.port,
                  "Port number COMn, " + ports + ", through the port map (default: the stored one)")
      ->check(DecimalIn(link::kFirstPort, link::kLastPort))
      ->type_name("N");
  cmd->add_option("--device", g.common.device, "Device path, bypassing the port map")
      ->check(kNotEmpty)
      ->type_name("PATH");
  cmd->add_option("--speed", g.common.speed,
                  "Serial setting: one of the twelve texts (\"38400,n,8,1\") or its index 0-11 "
                  "(default: the stored one)")
      ->check(kSpeed)
      ->type_name("SPEC");
  cmd->add_option("--config", g.r.config, "Settings file to use instead of the user's one")
      ->check(kNotEmpty)
      ->type_name("FILE");
  if (json) cmd->add_flag("--json", g.r.json, "One JSON object on standard output");
  cmd->add_flag("--trace", g.r.trace, "Every exchange on standard error, one line each");
  cmd->add_flag("--quiet", g.r.quiet, "Nothing but the result");
}

// --via: the command goes through an MQTT broker to the bridge that reads
// the reader (kestrin read --mqtt --mqtt-control), not to a port.
void AddViaOptions(CLI::App* cmd, Given& g) {
  CLI::Option* via =
      cmd->add_option("--via", g.viaUrl,
                      "Through the bridge that reads the reader (read --mqtt URL --mqtt-control), in place of a "
                      "port: mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...")
          ->type_name("URL");
  for (const char* local : {"--port", "--device", "--speed"}) via->excludes(local);
  CLI::Option* reader = cmd->add_option("--reader", g.r.reader, "With --via: the reader's serial number (required)")
                            ->needs(via)
                            ->check(kNotEmpty)
                            ->type_name("SERIAL");
  via->needs(reader);
  const CLI::Validator timeout(
      [](std::string& text) -> std::string {
        const auto s = Seconds(text);
        return s && *s >= 1 && *s <= 3600 ? "" : "must be a number of seconds from 1 to 3600, in plain decimal";
      },
      "");
  cmd->add_option("--timeout", g.viaTimeout, "With --via: wait SECONDS for the response, 1-3600 (default 10)")
      ->needs(via)
      ->check(timeout)
      ->type_name("SECONDS");
  cmd->add_option("--mqtt-ca", g.mqttCa, "With --via: certificate authority of an mqtts:// broker")
      ->needs(via)
      ->type_name("FILE");
  cmd->add_option("--mqtt-password-file", g.mqttPasswordFile, "With --via: the MQTT password, on the file's first line")
      ->needs(via)
      ->type_name("FILE");
}

void AddCommand(CLI::App* parent, const app::ReaderCommand& c, Given& g);

void AddPorts(CLI::App& app, Given& g) {
  CLI::App* ports = app.add_subcommand(
      "ports", "Every port number the port map gives, with its device, what the system knows of it, and "
               "whether it opens now (free, busy, denied, missing)");
  ports->add_option("--config", g.r.config, "Settings file to use instead of the user's one")
      ->check(kNotEmpty)
      ->type_name("FILE");
  ports->add_flag("--json", g.r.json, "One JSON object on standard output");
  ports->add_flag("--quiet", g.r.quiet, "Nothing but the result");
}

void AddScanAndInfo(CLI::App& app, Given& g) {
  CLI::App* scan = app.add_subcommand(
      "scan", "Find the reader: the stored port first, then COM1-COM16 at the twelve serial settings (--speed: "
              "at that one only); stores where it was found");
  AddReaderOptions(scan, g);
  scan->add_flag("--no-save", g.r.noSave, "Leave the settings file alone");
  CLI::Option* all = scan->add_flag(
      "--all", g.r.all,
      "Every port of the port map at once, each at the twelve serial settings (the stored one first; --speed: that "
      "one only); reports every reader found and every port that did not open; stores the find only when there is "
      "exactly one reader");
  all->excludes("--port")->excludes("--device");
  CLI::Option* writeConf =
      scan->add_option("--write-conf", g.r.writeConf,
                       "With --all: write DIR/read-SERIAL.conf, the option file of service kestrin-read@SERIAL, for "
                       "each reader found (never over an existing file)")
          ->needs(all)
          ->check(kNotEmpty)
          ->type_name("DIR");
  scan->add_option("--mqtt", g.r.confMqttUrl,
                   "With --write-conf: the broker URL the option files name, mqtt://[USER@]HOST[:PORT]/PREFIX or "
                   "mqtts://...")
      ->needs(writeConf)
      ->type_name("URL");
  AddCommand(&app, *app::FindCommand("info"), g);
}

void AddRead(CLI::App& app, Given& g) {
  CLI::App* read = app.add_subcommand(
      "read", "Continuous tag reading, one record per read (or per arrive and leave, --events), until --count, "
              "--duration, SIGINT or SIGTERM");
  g.read = read;
  AddReaderOptions(read, g, false);
  read->add_option("--format", g.format, "text (the window's caption and the time), csv or jsonl")
      ->check(kFormat)
      ->type_name("FORMAT");
  read->add_option("--count", g.count, "Stop after N records")->check(DecimalIn(1, 999999999999LL))->type_name("N");
  read->add_option("--duration", g.duration,
                   "Stop after SECONDS (at most " + std::to_string(kMaxDurationS) + ")")
      ->check(kSeconds)
      ->type_name("SECONDS");
  CLI::Option* unique = read->add_flag("--unique", g.r.unique, "A tag at its first read only");
  // Visits: the ranges as the manual page and docs/visits.md state them.
  CLI::Option* events = read->add_flag(
      "--events", g.r.events,
      "Visits in place of reads: an arrive when a tag comes, a leave with its dwell when it has gone");
  events->excludes(unique);
  const CLI::Validator absentAfter(
      [](std::string& text) -> std::string {
        const auto s = Seconds(text);
        return s && *s >= 1 && *s <= 3600 ? "" : "must be a number of seconds from 1 to 3600, in plain decimal";
      },
      "");
  read->add_option("--absent-after", g.r.absentAfterS,
                   "With --events: a tag has left when not read for SECONDS, 1-3600 (default 10; longer for a tag "
                   "read less often, see the manual page)")
      ->check(absentAfter)
      ->needs(events)
      ->type_name("SECONDS");
  read->add_option("--min-reads", g.r.minReads,
                   "With --events: reads within --absent-after that make an arrive, 1-100 (default 1)")
      ->check(DecimalIn(1, 100))
      ->needs(events)
      ->type_name("N");
  read->add_option("--mqtt", g.mqttUrl,
                   "Publish every record to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...; "
                   "the password from --mqtt-password-file or KESTRIN_MQTT_PASSWORD")
      ->type_name("URL");
  read->add_option("--mqtt-ca", g.mqttCa, "Certificate authority of an mqtts:// broker (default: the system's)")
      ->type_name("FILE");
  read->add_option("--mqtt-password-file", g.mqttPasswordFile, "The MQTT password, on the file's first line")
      ->type_name("FILE");
  read->add_option("--mqtt-queue", g.mqttQueue, "Reads kept while the broker is away (default 100000)")
      ->check(DecimalIn(1, 100000000))
      ->type_name("N");
  read->add_option("--mqtt-queue-mb", g.mqttQueueMb,
                   "Megabytes of queued reads kept while the broker is away (default 100)")
      ->check(DecimalIn(1, 1000000))
      ->type_name("N");
  read->add_option("--mqtt-queue-dir", g.mqttQueueDir,
                   "Folder of the queues on disk, one subfolder per reader (default: $XDG_STATE_HOME/kestrin)")
      ->check(kNotEmpty)
      ->type_name("DIR");
  read->add_flag("--mqtt-discovery{homeassistant}", g.mqttDiscovery,
                 "Publish Home Assistant discovery configurations under PREFIX (--mqtt-discovery=PREFIX; "
                 "default homeassistant)");
  read->add_flag("--mqtt-control", g.mqttControl,
                 "Take requests to configure the reader on PREFIX/READER/set and /get, run between two polls, and "
                 "answer each on PREFIX/READER/response");
  // Visits through the bridge.
  read->add_flag("--mqtt-events-only", g.mqttEventsOnly,
                 "With --events: publish the arrives, leaves and the tags present only, no message per read")
      ->needs("--events");
  read->add_option("--tag-names", g.tagNames,
                   "With --events and --mqtt-discovery: a device tracker for each tag named in FILE, one "
                   "\"TAGID NAME\" a line")
      ->needs("--events")
      ->needs("--mqtt-discovery")
      ->check(kNotEmpty)
      ->type_name("FILE");
  read->add_option("--mqtt-drain", g.mqttDrain,
                   "At the end, wait up to SECONDS for the broker to acknowledge the queued reads (default 5)")
      ->check(DecimalIn(0, 3600))
      ->type_name("SECONDS");
}

// kestrin site: the site console, its options checked when it starts.
void AddSite(CLI::App& app, Given& g) {
  CLI::App* site = app.add_subcommand(
      "site", "The site console: every reader under an MQTT prefix on one web page, a history of visits, "
              "a JSON API and Prometheus metrics, until SIGINT or SIGTERM");
  site->add_option("--mqtt", g.mqttUrl, "The broker and topic prefix the readers' bridges publish to")
      ->required()
      ->type_name("URL");
  site->add_option("--http", g.site.http, "Listen on ADDRESS:PORT (default 127.0.0.1:8080; another address than "
                                          "the loopback needs --password-file)")
      ->type_name("ADDRESS:PORT");
  site->add_option("--password-file", g.site.passwordFile,
                   "The console's login (user kestrin): the password on the file's first line; without it the "
                   "console is read-only")
      ->type_name("FILE");
  site->add_option("--tag-names", g.tagNames, "Names of the tags, one \"TAGID NAME\" a line")->type_name("FILE");
  site->add_option("--readers", g.site.readers, "Zones of the readers, one \"READER ZONE\" a line")->type_name("FILE");
  site->add_option("--state-dir", g.site.stateDir,
                   "Folder of the history (default: $STATE_DIRECTORY, else $XDG_STATE_HOME/kestrin/site)")
      ->check(kNotEmpty)
      ->type_name("DIR");
  site->add_option("--retention-days", g.site.retention, "Keep visits for DAYS, 1-3650 (default 30)")
      ->check(DecimalIn(1, 3650))
      ->type_name("DAYS");
  site->add_option("--request-timeout", g.site.timeout, "Wait SECONDS for a reader's response, 1-60 (default 10)")
      ->check(DecimalIn(1, 60))
      ->type_name("SECONDS");
  site->add_flag("--publish", g.site.publish, "Publish where each tag is on PREFIX/site/tags/TAG, retained");
  site->add_flag("--mqtt-discovery{homeassistant}", g.site.discovery,
                 "A Home Assistant device tracker per named tag under PREFIX (default homeassistant)");
  site->add_option("--mqtt-ca", g.mqttCa, "Certificate authority of an mqtts:// broker")->type_name("FILE");
  site->add_option("--mqtt-password-file", g.mqttPasswordFile, "The MQTT password, on the file's first line")
      ->type_name("FILE");
}

// The site console's options, as the request carries them.
void TakeSite(Given& g) {
  site::SiteOptions& s = g.r.site;
  s.mqttUrl = QString::fromStdString(g.mqttUrl);
  s.mqttCa = QString::fromStdString(g.mqttCa);
  s.mqttPasswordFile = QString::fromStdString(g.mqttPasswordFile);
  s.http = QString::fromStdString(g.site.http);
  s.passwordFile = QString::fromStdString(g.site.passwordFile);
  s.tagNames = QString::fromStdString(g.tagNames);
  s.readers = QString::fromStdString(g.site.readers);
  s.stateDir = QString::fromStdString(g.site.stateDir);
  s.retentionDays = static_cast<int>(*Decimal(g.site.retention));
  s.requestTimeoutS = static_cast<int>(*Decimal(g.site.timeout));
  s.publish = g.site.publish;
  if (!g.site.discovery.empty()) s.discoveryPrefix = QString::fromStdString(g.site.discovery);
}

// The command of a row of app/reader_commands.h, under `parent`: its value
// as the row takes it, the reader's options, and --via when a request runs it.
void AddCommand(CLI::App* parent, const app::ReaderCommand& c, Given& g) {
  CLI::App* cmd = parent->add_subcommand(std::string(c.word()), c.helpText());
  switch (c.takes) {
    case app::Takes::Number:
      cmd->add_option("value", g.values, "The value")->required()->expected(1)->check(InRange(c.range))->type_name("N");
      break;
    case app::Takes::Speed:
      cmd->add_option("spec", g.values, "One of the twelve texts (\"38400,n,8,1\") or its index 0-11")
          ->required()
          ->expected(1)
          ->check(kSpeed)
          ->type_name("SPEC");
      break;
    case app::Takes::TwoIds:
      cmd->add_option("ids", g.values, "ID1 ID2")->required()->expected(2)->check(InRange(c.range))->type_name("ID");
      break;
    case app::Takes::Yes:
    case app::Takes::Nothing:
      break;
  }
  AddReaderOptions(cmd, g);
  if (c.requested()) AddViaOptions(cmd, g);
}

// The rows under one command word ("set", "get"), in the order of what they
// take: one number, a serial setting, two IDs.
void AddGroup(CLI::App& app, Given& g, const char* word, const char* help) {
  CLI::App* group = app.add_subcommand(word, help);
  group->require_subcommand(1);
  const std::string prefix = std::string(word) + " ";
  for (const app::Takes takes : {app::Takes::Nothing, app::Takes::Number, app::Takes::Speed, app::Takes::TwoIds})
    for (const app::ReaderCommand& c : app::kReaderCommands)
      if (c.takes == takes && std::string_view(c.command).starts_with(prefix)) AddCommand(group, c, g);
}

// The commands of the reader's table: "set" and "get" with their rows, then
// the commands of one word but info (which --help lists beside scan).
void AddReaderCommands(CLI::App& app, Given& g) {
  AddGroup(app, g, "set", "Write a setting of the reader");
  AddGroup(app, g, "get", "Read a setting back from the reader");
  for (const app::ReaderCommand& c : app::kReaderCommands)
    if (c.word() == c.command && c.word() != "info") AddCommand(&app, c, g);
}

// A usage error on standard error; what the caller gave is never echoed whole.
void UsageError(const std::string& text, bool hint = true) {
  std::string line = "kestrin: " + Shortened(Printable(mqtt::MaskPasswords(text, gPasswords)), 300) + "\n";
  if (hint) line += "Run 'kestrin --help' or 'kestrin COMMAND --help'.\n";
  std::fputs(line.c_str(), stderr);
}

// The help or the version, written as every result is: a standard output
// that does not take it is an error.
int Print(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream text;
  const int code = app.exit(e, text, text);
  return code == kDone ? WriteResult(text.str()) : code;
}

// The command words before any option: each must name a command of its level
// (CLI11 itself would only say that a command is required).
bool CommandWordsKnown(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* level = &app;
  std::string given;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const auto subs = level->get_subcommands([](const CLI::App*) { return true; });
    if (subs.empty() || word.empty() || word[0] == '-') return true;
    given += (given.empty() ? "" : " ") + word;
    const CLI::App* next = nullptr;
    std::string names;
    for (const CLI::App* sub : subs) {
      if (sub->get_name() == word) next = sub;
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (!next) {
      UsageError("unknown command '" + Shortened(given) + "'; " +
                 (level == &app ? "the commands are " : "after '" + level->get_name() + "' come ") + names);
      return false;
    }
    level = next;
  }
  return true;
}

// For the bash completion, and kept out of --help: `kestrin --complete-words
// WORD...` writes the command words that may follow WORD... (after "set":
// "id", "gain", ...), one a line, as the grammar made from the table of
// reader commands holds them; nothing after words that name no command.
std::optional<int> CompleteWords(const CLI::App& app, int argc, const char* const* argv) {
  if (argc < 2 || std::string_view(argv[1]) != "--complete-words") return std::nullopt;
  auto all = [](const CLI::App*) { return true; };
  const CLI::App* level = &app;
  for (int i = 2; i < argc && level; ++i) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : level->get_subcommands(all))
      if (sub->get_name() == argv[i]) next = sub;
    level = next;
  }
  std::string text;
  if (level)
    for (const CLI::App* sub : level->get_subcommands(all)) text += sub->get_name() + "\n";
  return WriteResult(text);
}

// The request from what the arguments gave; a usage error (exit 2) when the
// MQTT options do not hold together.
// What becomes a topic must be UTF-8 as it is given, and a URL for the
// service's option files is checked as the service will check it.
std::optional<int> CheckTopicsAndConfUrl(Given& g) {
  Request& r = g.r;
  // What becomes a topic must be UTF-8 as it is given: a stray byte would be
  // published as U+FFFD, another topic than the one asked for.
  const std::pair<const char*, const std::string*> topics[] = {
      {"--mqtt", &r.confMqttUrl}, {"--mqtt", &g.mqttUrl}, {"--mqtt-discovery", &g.mqttDiscovery},
      {"--via", &g.viaUrl}, {"--reader", &r.reader}};
  for (const auto& [option, text] : topics) {
    if (IsUtf8(*text)) continue;
    UsageError(std::string(option) + ": not valid UTF-8 (a stray byte, an overlong sequence or a surrogate); "
                                     "MQTT topics are UTF-8 text",
               false);
    return kUsage;
  }
  if (!r.confMqttUrl.empty()) {
    // Checked as the service will check it; a password belongs in the
    // password file, not in a file of options.
    const Result<mqtt::BrokerUrl> url = mqtt::ParseBrokerUrl(QString::fromStdString(r.confMqttUrl));
    std::string error;
    if (!url) error = "--mqtt: " + url.error().message;
    else if (url->hasPassword) error = "--mqtt: no password in the URL; put it in KESTRIN_MQTT_PASSWORD_FILE's file";
    if (!error.empty()) {
      UsageError(error, false);
      return kUsage;
    }
  }
  return std::nullopt;
}

// The command and its values, as the request carries them.
void TakeValues(const CLI::App& app, Given& g) {
  Request& r = g.r;
  // The leaf command that was given.
  for (const CLI::App* top = &app;;) {
    const std::vector<CLI::App*> subs = top->get_subcommands();
    if (subs.empty()) break;
    top = subs.front();
    r.command += (r.command.empty() ? "" : " ") + top->get_name();
  }

  const app::ReaderCommand* c = app::FindCommand(r.command);
  if (c && c->takes == app::Takes::Speed) {
    r.values = {SpeedIndex(g.values.front())};
  } else {
    for (const std::string& v : g.values) r.values.push_back(static_cast<int>(*Decimal(v)));
  }
  if (!g.common.port.empty()) r.port = static_cast<int>(*Decimal(g.common.port));
  if (!g.common.device.empty()) r.device = g.common.device;
  if (!g.common.speed.empty()) r.speed = SpeedIndex(g.common.speed);
  r.format = g.format == "csv" ? TagFormat::Csv : g.format == "jsonl" ? TagFormat::Jsonl : TagFormat::Text;
  if (!g.count.empty()) r.count = *Decimal(g.count);
  if (!g.duration.empty()) r.durationS = *Seconds(g.duration);
  // Paths and the reader are printed in messages: a URL password given in their place is not.
  for (std::string* path : {&r.config, &g.mqttCa, &g.mqttPasswordFile, &g.mqttQueueDir, &r.reader})
    *path = mqtt::MaskPasswords(*path, gPasswords);
  if (r.device) r.device = mqtt::MaskPasswords(*r.device, gPasswords);
}

// --via: the broker of a reader's bridge.
std::optional<int> TakeVia(Given& g) {
  Request& r = g.r;
  mqtt::BridgeOptions via;
  via.url = QString::fromStdString(g.viaUrl);
  via.caFile = QString::fromStdString(g.mqttCa);
  via.passwordFile = QString::fromStdString(g.mqttPasswordFile);
  const Result<mqtt::BrokerUrl> setup = mqtt::CheckBridgeOptions(via);
  if (!setup) {
    UsageError("--via: " + setup.error().message, false);
    return kUsage;
  }
  r.via = *setup;
  r.timeoutS = *Seconds(g.viaTimeout);
  return std::nullopt;
}

// read --mqtt and its options, checked before a port is opened.
std::optional<int> TakeBridgeOptions(Given& g) {
  Request& r = g.r;
  r.mqtt.url = QString::fromStdString(g.mqttUrl);
  r.mqtt.caFile = QString::fromStdString(g.mqttCa);
  r.mqtt.passwordFile = QString::fromStdString(g.mqttPasswordFile);
  r.mqtt.queue = *Decimal(g.mqttQueue);
  r.mqtt.queueMb = *Decimal(g.mqttQueueMb);
  r.mqtt.queueDir = QString::fromStdString(g.mqttQueueDir);
  r.mqtt.drainSeconds = static_cast<double>(*Decimal(g.mqttDrain));
  if (!g.mqttDiscovery.empty()) r.mqtt.discoveryPrefix = QString::fromStdString(g.mqttDiscovery);
  // Visits: the arrives and leaves, the tags present, the named tags.
  r.mqtt.events = r.events;
  r.mqtt.reads = !g.mqttEventsOnly;
  r.mqtt.control = g.mqttControl;
  r.mqtt.device = r.device;
  if (!g.tagNames.empty()) {
    const std::string path = mqtt::MaskPasswords(g.tagNames, gPasswords);
    QFile file(QString::fromStdString(g.tagNames));
    constexpr qint64 kMaxTagNamesBytes = 1 << 20;
    std::string error;
    if (!file.open(QIODevice::ReadOnly)) {
      error = "cannot read it";
    } else if (file.size() > kMaxTagNamesBytes) {
      error = "larger than 1 MB";
    } else {
      const Result<mqtt::TagNames> names = mqtt::ParseTagNames(file.readAll());
      error = names.error().message;
      r.mqtt.tagNames = names.value_or({});
    }
    if (!error.empty()) {
      UsageError("--tag-names " + path + ": " + error, false);
      return kUsage;
    }
  }
  // Checked here, before a port is opened. An empty --mqtt-password-file
  // (as a service's unset variable gives) means none.
  Result<mqtt::BrokerUrl> setup = mqtt::CheckBridgeOptions(r.mqtt);
  if (g.mqttUrl.empty()) setup = Error(Error::Kind::Malformed, "the --mqtt-... options go with --mqtt");
  if (!setup) {
    UsageError(setup.error().message, false);
    return kUsage;
  }
  r.broker = *setup;
  return std::nullopt;
}

std::optional<int> Complete(const CLI::App& app, Given& g, Request* out) {
  if (const std::optional<int> code = CheckTopicsAndConfUrl(g)) return code;
  TakeValues(app, g);
  const CLI::App& read = *g.read;
  const bool mqttOnly = !g.mqttCa.empty() || !g.mqttPasswordFile.empty() || !g.mqttQueueDir.empty() ||
                        !g.mqttDiscovery.empty() || read.count("--mqtt-queue") || read.count("--mqtt-queue-mb") ||
                        read.count("--mqtt-drain") || g.mqttEventsOnly || g.mqttControl;
  std::optional<int> code;
  if (g.r.command == "site")
    TakeSite(g);
  else if (!g.viaUrl.empty())
    code = TakeVia(g);
  else if (g.r.command == "read" && (!g.mqttUrl.empty() || mqttOnly))
    code = TakeBridgeOptions(g);
  if (code) return code;
  *out = std::move(g.r);
  return std::nullopt;
}

}  // namespace

int SpeedIndex(const std::string& text) {
  if (!text.empty() && text.size() <= 2) {
    const auto n = Decimal(text);
    if (n) return *n <= static_cast<long long>(link::BaudSpecs.size()) - 1 ? static_cast<int>(*n) : -1;
  }
  return link::BaudSpecIndex(text);
}

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Request* out) {
  gPasswords = mqtt::UrlPasswords(argc, argv);
  Given g;
  CLI::App app("Kestrin active-tag reader on a serial port: every operation of the window, scriptable.",
               "kestrin");
  app.footer(kExitCodes);
  app.set_version_flag("--version", "kestrin " KESTRIN_VERSION, "Print the program's version and exit");
  app.require_subcommand(1);
  AddPorts(app, g);
  AddScanAndInfo(app, g);
  AddRead(app, g);
  AddSite(app, g);
  AddReaderCommands(app, g);

  if (const std::optional<int> code = CompleteWords(app, argc, argv)) return code;
  if (!CommandWordsKnown(app, argc, argv)) return kUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return Print(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return Print(app, e);
  } catch (const CLI::CallForVersion& e) {
    return Print(app, e);
  } catch (const CLI::ParseError& e) {
    UsageError(e.what());
    return kUsage;
  }
  return Complete(app, g, out);
}

}  // namespace kestrin::cli
