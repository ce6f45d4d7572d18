/*
 * Builds the text of a kestrin-read@ option file for one found reader, with each value passed
 * through OptionValue so that a shell and systemd read it alike. ServiceConfFor picks the device
 * path and checks the URL; when either cannot be carried it returns only a Malformed error.
 */
#include "cli/service_conf.h"

#include <cstring>

#include "cli/text.h"
#include "text/text.h"

namespace kestrin::cli {

namespace {

bool AsciiAlnum(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

}  // namespace

std::optional<std::string> OptionValue(const std::string& text) {
  bool plain = true;
  for (char ch : text) {
    // ch < 0x20 also catches bytes above 0x7F where char is signed, since they compare as
    // negative.
    if (ch < 0x20 || ch > 0x7E || std::strchr("'\"\\$`", ch)) return std::nullopt;
    // Any other printable character, such as a space, still forces the single quotes.
    if (!AsciiAlnum(ch) && !std::strchr("_-./:@%+,=", ch)) plain = false;
  }
  // Example: "/dev/ttyUSB0" comes back as it is, while "a b" comes back as "'a b'".
  return plain ? text : "'" + text + "'";
}

ServiceConf ServiceConfFor(const app::PortFind& reader, const std::string& mqttUrl) {
  ServiceConf conf;
  // A plain file name and unit instance name for any serial number.
  const std::string instance = ReaderName(reader.serial);
  // The by-id name survives re-plugging; the device as mapped when there is
  // none, or when the name cannot be carried.
  std::optional<std::string> device = reader.byId.empty() ? std::nullopt : OptionValue(reader.byId);
  // A by-id path that OptionValue refuses falls back to the mapped device.
  if (!device) device = OptionValue(reader.device);
  const std::optional<std::string> url = OptionValue(mqttUrl);
  if (!device || !url) {
    conf.error = {Error::Kind::Malformed, !device ? "its device path holds characters an option file cannot carry"
                                                  : "the broker URL holds characters an option file cannot carry"};
    return conf;
  }
  conf.instance = instance;
  conf.fileName = "read-" + instance + ".conf";
  conf.text = "# kestrin-read@" + instance + ": the reader with serial number " + Printable(reader.serial) +
              " (reader ID " +
              Printable(reader.id) + ", firmware " + Printable(reader.version) + "),\n# found by `kestrin scan --all` on COM" +
              std::to_string(reader.port) + " (" + PrintableText(reader.device) + ") at " + reader.speed +
              ". The options are those of\n# read-example.conf; then: systemctl enable --now kestrin-read@" + instance +
              "\n";
  conf.text += "KESTRIN_DEVICE=" + *device + "\n";
  conf.text += "KESTRIN_SPEED=" + *OptionValue(reader.speed) + "\n";
  // An empty URL still gets its KESTRIN_MQTT_URL= line, with a note above it on what it needs.
  if (mqttUrl.empty())
    conf.text += "# The broker, mqtt://[USER@]HOST[:PORT]/PREFIX: without it the reads go nowhere.\n";
  conf.text += "KESTRIN_MQTT_URL=" + *url + "\n";
  conf.text += "KESTRIN_MQTT_PASSWORD_FILE=\n";
  conf.text += "KESTRIN_READ_OPTIONS=\n";
  return conf;
}

}  // namespace kestrin::cli
