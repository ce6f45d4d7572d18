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
// each named tag (home while present, through its in_zones attribute).
// (topic, retained payload) pairs.
std::vector<std::pair<QByteArray, QByteArray>> DiscoveryConfigs(const QString& prefix, const QString& reader,
                                                                const QString& tagsTopic, const QString& statusTopic,
                                                                const QString& version,
                                                                const std::optional<VisitTopics>& visits = std::nullopt);

}  // namespace kestrin::mqtt
