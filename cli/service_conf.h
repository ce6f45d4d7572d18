// The option file of one kestrin-read@ service instance
// (/etc/kestrin/read-INSTANCE.conf), written for a reader that
// `kestrin scan --all --write-conf DIR` found.
#pragma once

#include <optional>
#include <string>

#include "app/scan_all.h"
#include "core/error.h"

namespace kestrin::cli {

// A value as an assignment in the option file carries it, read alike by a
// shell's `. FILE` and by systemd's EnvironmentFile=: as it is when it holds
// only characters neither gives a meaning to, else in single quotes; nothing
// when it holds a quote, a backslash, '$', '`' or anything but printable
// ASCII, which the two read differently or not at all.
std::optional<std::string> OptionValue(const std::string& text);

struct ServiceConf {
  std::string instance;  // the reader's name (ReaderName in text/text.h)
  std::string fileName;  // read-INSTANCE.conf
  std::string text;      // the file's content
  Error error;           // why none can be written (then the rest is empty)
};

// The option file for a reader that was found: KESTRIN_DEVICE (its
// /dev/serial/by-id path where it has one, so that the service finds it again
// after re-plugging), KESTRIN_SPEED, KESTRIN_MQTT_URL (mqttUrl, may be empty),
// KESTRIN_MQTT_PASSWORD_FILE and KESTRIN_READ_OPTIONS empty.
ServiceConf ServiceConfFor(const app::PortFind& reader, const std::string& mqttUrl);

}  // namespace kestrin::cli
