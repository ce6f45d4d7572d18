// Home Assistant's MQTT discovery for one reader: the retained configurations
// the bridge publishes on every connection, and again when Home Assistant
// announces itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kestrin::mqtt {

// What discovery adds with --mqtt-control: the reader's settings as controls.
struct ControlTopics {
  QString set;    // PREFIX/READER/set: where a change goes, as a request
  QString state;  // PREFIX/READER/state: a setting's last value on state/KEY
};

// What discovery adds with visits (read --events).
struct VisitTopics {
  QString events;   // PREFIX/READER/events
  QString present;  // PREFIX/READER/present
  std::vector<std::pair<QString, QString>> tagNames;  // (tag, name)
};

// A tag scanner on the tags topic and a connectivity sensor on the status
// topic, both of one device. With visits the tag scanner takes the arrives on
// the events topic instead (once per visit), and the device gets an event
// entity (arrive, leave), a sensor "Tags present" and a device tracker for
// each named tag (home while present, through its in_zones attribute). With
// control, the device's configuration shows a number for each setting of one
// value, a text for the exciter IDs and a reset button; a change goes out as
// a request, and each control shows the value last written or read.
// (topic, retained payload) pairs.
std::vector<std::pair<QByteArray, QByteArray>> DiscoveryConfigs(const QString& prefix, const QString& reader,
                                                                const QString& tagsTopic, const QString& statusTopic,
                                                                const QString& version,
                                                                const std::optional<VisitTopics>& visits = std::nullopt,
                                                                const std::optional<ControlTopics>& control = std::nullopt);

}  // namespace kestrin::mqtt
