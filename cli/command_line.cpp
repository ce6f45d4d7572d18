// The command line's grammar, on CLI11. Every value is checked here, so a
// usage error ends the program before a port is opened.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/request.h"
#include "cli/text.h"
#include "core/scroll_bars.h"
#include "link/protocol.h"

namespace kestrin::cli {

namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the reader did not answer, or the operation failed\n"
    "  2  usage error (nothing goes on the wire)\n"
    "  3  the port could not be opened (not mapped, missing, busy, permission denied),\n"
    "     or the MQTT broker refused the login at start\n"
    "  4  the scan found no reader\n";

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

CLI::Validator InBar(Ctl bar) {
  const ScrollBarRange* r = FindScrollBar(bar);
  return DecimalIn(r->min, r->max);
}

const CLI::Validator kSpeed(
    [](std::string& text) -> std::string {
      if (SpeedIndex(text) < 0) return "must be one of the twelve serial settings (\"38400,n,8,1\") or 0-11";
      return {};
    },
    "");

const CLI::Validator kNotEmpty([](std::string& text) -> std::string { return text.empty() ? "must not be empty" : ""; },
                               "");

const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
      char* end = nullptr;
      const double s = text.empty() ? 0 : std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 1e7)
        return "must be a number of seconds above 0";
      return {};
    },
    "");

// The options of every command that talks to a reader.
struct Common {
  std::string port, device, speed;
};

void AddReaderOptions(CLI::App* cmd, Common& c, Request& r, bool json = true) {
  cmd->add_option("--port", c.port, "Port number COMn, through the port map (default: the stored one)")
      ->check(DecimalIn(1, 99))
      ->type_name("N");
  cmd->add_option("--device", c.device, "Device path, bypassing the port map")->check(kNotEmpty)->type_name("PATH");
  cmd->add_option("--speed", c.speed,
                  "Serial setting: one of the twelve texts (\"38400,n,8,1\") or its index 0-11 "
                  "(default: the stored one)")
      ->check(kSpeed)
      ->type_name("SPEC");
  cmd->add_option("--config", r.config, "Settings file to use instead of the user's one")
      ->check(kNotEmpty)
      ->type_name("FILE");
  if (json) cmd->add_flag("--json", r.json, "One JSON object on standard output");
  cmd->add_flag("--trace", r.trace, "Every exchange on standard error, one line each");
  cmd->add_flag("--quiet", r.quiet, "Nothing but the result");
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
  Request r;
  Common common;
  CLI::App app("Kestrin active-tag reader on a serial port: every operation of the window, scriptable.",
               "kestrin");
  app.footer(kExitCodes);
  app.set_version_flag("--version", "kestrin " KESTRIN_VERSION, "Print the program's version and exit");
  app.require_subcommand(1);

  CLI::App* ports = app.add_subcommand(
      "ports", "Every port number the port map gives, with its device, what the system knows of it, and "
               "whether it opens now (free, busy, denied, missing)");
  ports->add_option("--config", r.config, "Settings file to use instead of the user's one")
      ->check(kNotEmpty)
      ->type_name("FILE");
  ports->add_flag("--json", r.json, "One JSON object on standard output");
  ports->add_flag("--quiet", r.quiet, "Nothing but the result");

  CLI::App* scan = app.add_subcommand(
      "scan", "Find the reader: the stored port first, then COM1-COM16 at the twelve serial settings (--speed: "
              "at that one only); stores where it was found");
  AddReaderOptions(scan, common, r);
  scan->add_flag("--no-save", r.noSave, "Leave the settings file alone");

  CLI::App* info = app.add_subcommand("info", "Reader ID, serial number and firmware version");
  AddReaderOptions(info, common, r);

  CLI::App* read = app.add_subcommand(
      "read", "Continuous tag reading, one record per read, until --count, --duration, SIGINT or SIGTERM");
  AddReaderOptions(read, common, r, false);
  std::string format = "text";
  read->add_option("--format", format, "text (the window's caption and the time), csv or jsonl")
      ->check(CLI::IsMember({"text", "csv", "jsonl"}))
      ->type_name("FORMAT");
  std::string count, duration;
  read->add_option("--count", count, "Stop after N records")->check(DecimalIn(1, 999999999999LL))->type_name("N");
  read->add_option("--duration", duration, "Stop after SECONDS")->check(kSeconds)->type_name("SECONDS");
  read->add_flag("--unique", r.unique, "A tag at its first read only");
  std::string mqttUrl, mqttCa, mqttPasswordFile, mqttQueue = "100000", mqttQueueMb = "100", mqttQueueDir,
      mqttDrain = "5", mqttDiscovery;
  read->add_option("--mqtt", mqttUrl,
                   "Publish every record to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...; "
                   "the password from --mqtt-password-file or KESTRIN_MQTT_PASSWORD");
  read->add_option("--mqtt-ca", mqttCa, "Certificate authority of an mqtts:// broker (default: the system's)");
  read->add_option("--mqtt-password-file", mqttPasswordFile, "The MQTT password, on the file's first line");
  read->add_option("--mqtt-queue", mqttQueue, "Reads kept while the broker is away (default 100000)")
      ->check(DecimalIn(1, 100000000));
  read->add_option("--mqtt-queue-mb", mqttQueueMb,
                   "Megabytes of queued reads kept while the broker is away (default 100)")
      ->check(DecimalIn(1, 1000000));
  read->add_option("--mqtt-queue-dir", mqttQueueDir,
                   "Folder of the queues on disk, one subfolder per reader (default: $XDG_STATE_HOME/kestrin)")
      ->check(kNotEmpty)
      ->type_name("DIR");
  read->add_flag("--mqtt-discovery{homeassistant}", mqttDiscovery,
                 "Publish Home Assistant discovery configurations under PREFIX (--mqtt-discovery=PREFIX; "
                 "default homeassistant)");
  read->add_option("--mqtt-drain", mqttDrain,
                   "At the end, wait up to SECONDS for the broker to acknowledge the queued reads (default 5)")
      ->check(DecimalIn(0, 3600));

  std::vector<std::string> values;
  CLI::App* set = app.add_subcommand("set", "Write a setting of the reader");
  set->require_subcommand(1);
  struct Setter {
    const char* name;
    const char* help;
    Ctl bar;
  };
  const Setter setters[] = {
      {"id", "Reader ID", Ctl::sbID},
      {"gain", "Gain level", Ctl::sbGainLevel},
      {"address", "Address register", Ctl::sbAddr},
      {"frequency", "Frequency register", Ctl::sbFreq},
      {"channel", "Channel register", Ctl::sbChannel},
      {"rssi", "RSSI level", Ctl::sbRSSI},
  };
  for (const Setter& s : setters) {
    const ScrollBarRange* range = FindScrollBar(s.bar);
    CLI::App* cmd = set->add_subcommand(
        s.name, std::string(s.help) + ", " + std::to_string(range->min) + "-" + std::to_string(range->max));
    cmd->add_option("value", values, "The value")->required()->expected(1)->check(InBar(s.bar))->type_name("N");
    AddReaderOptions(cmd, common, r);
  }
  CLI::App* setSpeed = set->add_subcommand("speed", "The reader's serial setting (takes effect at once)");
  setSpeed->add_option("spec", values, "One of the twelve texts (\"38400,n,8,1\") or its index 0-11")
      ->required()
      ->expected(1)
      ->check(kSpeed)
      ->type_name("SPEC");
  AddReaderOptions(setSpeed, common, r);
  const ScrollBarRange* exciter = FindScrollBar(Ctl::sbExciterID1);
  CLI::App* setExciter = set->add_subcommand("exciter", "The two exciter IDs, " + std::to_string(exciter->min) +
                                                            "-" + std::to_string(exciter->max) + " each");
  setExciter->add_option("ids", values, "ID1 ID2")
      ->required()
      ->expected(2)
      ->check(InBar(Ctl::sbExciterID1))
      ->check(InBar(Ctl::sbExciterID2))
      ->type_name("ID");
  AddReaderOptions(setExciter, common, r);

  CLI::App* get = app.add_subcommand("get", "Read a setting back from the reader");
  get->require_subcommand(1);
  for (const char* name : {"rssi", "exciter"}) {
    CLI::App* cmd = get->add_subcommand(name, std::string(name) == "rssi" ? "The RSSI level" : "The two exciter IDs");
    AddReaderOptions(cmd, common, r);
  }
  AddReaderOptions(app.add_subcommand("reset", "Restart the reader"), common, r);
  AddReaderOptions(app.add_subcommand("factory", "Return the reader to its factory settings"), common, r);

  const std::vector<std::string> passwords = mqtt::UrlPasswords(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The error may quote any argument: a URL's password never shows.
    const std::string text = "kestrin: " + Printable(mqtt::MaskPasswords(e.what(), passwords)) +
                             "\nRun 'kestrin --help' or 'kestrin COMMAND --help'.\n";
    std::fputs(text.c_str(), stderr);
    return kUsage;
  }

  // The leaf command that was given.
  for (CLI::App* top = &app; top;) {
    std::vector<CLI::App*> subs = top->get_subcommands();
    if (subs.empty()) break;
    top = subs.front();
    r.command += (r.command.empty() ? "" : " ") + top->get_name();
  }

  if (r.command == "set speed") {
    r.values = {SpeedIndex(values.front())};
  } else {
    for (const std::string& v : values) r.values.push_back(static_cast<int>(*Decimal(v)));
  }
  if (!common.port.empty()) r.port = static_cast<int>(*Decimal(common.port));
  if (!common.device.empty()) r.device = common.device;
  if (!common.speed.empty()) r.speed = SpeedIndex(common.speed);
  r.format = format == "csv" ? TagFormat::Csv : format == "jsonl" ? TagFormat::Jsonl : TagFormat::Text;
  if (!count.empty()) r.count = *Decimal(count);
  if (!duration.empty()) r.durationS = std::strtod(duration.c_str(), nullptr);
  // Paths are printed in messages: a URL password given in their place is not.
  for (std::string* path : {&r.config, &mqttCa, &mqttPasswordFile, &mqttQueueDir})
    *path = mqtt::MaskPasswords(*path, passwords);
  if (r.device) r.device = mqtt::MaskPasswords(*r.device, passwords);
  const bool mqttOnly = !mqttCa.empty() || !mqttPasswordFile.empty() || !mqttQueueDir.empty() ||
                        !mqttDiscovery.empty() || read->count("--mqtt-queue") || read->count("--mqtt-queue-mb") ||
                        read->count("--mqtt-drain");
  if (!mqttUrl.empty() || mqttOnly) {
    r.mqtt.url = QString::fromStdString(mqttUrl);
    r.mqtt.caFile = QString::fromStdString(mqttCa);
    r.mqtt.passwordFile = QString::fromStdString(mqttPasswordFile);
    r.mqtt.queue = *Decimal(mqttQueue);
    r.mqtt.queueMb = *Decimal(mqttQueueMb);
    r.mqtt.queueDir = QString::fromStdString(mqttQueueDir);
    r.mqtt.drainSeconds = static_cast<double>(*Decimal(mqttDrain));
    if (!mqttDiscovery.empty()) r.mqtt.discoveryPrefix = QString::fromStdString(mqttDiscovery);
    // Checked here, before a port is opened. An empty --mqtt-password-file
    // (as a service's unset variable gives) means none.
    mqtt::BridgeSetup setup = mqtt::CheckBridgeOptions(r.mqtt);
    if (mqttUrl.empty()) setup = {std::nullopt, QStringLiteral("the --mqtt-... options go with --mqtt")};
    if (!setup.broker) {
      const std::string text = "kestrin: " + Printable(mqtt::MaskPasswords(setup.error.toStdString(), passwords)) + "\n";
      std::fputs(text.c_str(), stderr);
      return kUsage;
    }
    r.broker = setup.broker;
  }
  *out = std::move(r);
  return std::nullopt;
}

}  // namespace kestrin::cli
