#include "bridge/discovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/control_request.h"
#include "app/reader_commands.h"
#include "bridge/broker_url.h"
#include "bridge/messages.h"

namespace kestrin::mqtt {

namespace {

using Configs = std::vector<std::pair<QByteArray, QByteArray>>;

QByteArray Json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// What every configuration of one reader shares: its device, its node ID,
// and the availability that follows the bridge's status.
struct Device {
  QString prefix;
  QString node;  // kestrin_READER
  QJsonObject device;
  QString statusTopic;
  QString availability = QStringLiteral("{{ 'offline' if value_json.state == 'offline' else 'online' }}");

  QByteArray topic(const QString& component, const QString& object) const {
    return (prefix + '/' + component + '/' + node + '/' + object + QStringLiteral("/config")).toUtf8();
  }
  // An entity that is unavailable while the bridge is offline.
  QJsonObject entity(QJsonObject o) const {
    o.insert("availability_topic", statusTopic);
    o.insert("availability_template", availability);
    o.insert("device", device);
    return o;
  }
};

Device DeviceOf(const QString& prefix, const QString& reader, const QString& statusTopic, const QString& version) {
  const QString node = QStringLiteral("kestrin_") + ReaderLevel(reader);
  const QJsonObject device{{"identifiers", QJsonArray{node}},
                           {"name", QStringLiteral("Kestrin reader %1").arg(reader)},
                           {"model", QStringLiteral("Kestrin active-tag reader")},
                           {"sw_version", version}};
  return {prefix, node, device, statusTopic};
}

// The tag scanner and the connectivity sensor.
Configs ReaderConfigs(const Device& d, const QString& tagsTopic, const std::optional<VisitTopics>& visits) {
  // With visits a tag fires once per visit: the template gives no tag (which
  // Home Assistant ignores) for anything but an arrive.
  const QJsonObject scanner{
      {"topic", visits ? visits->events : tagsTopic},
      {"value_template", visits ? QStringLiteral("{{ value_json.tag if value_json.event == 'arrive' else '' }}")
                                : QStringLiteral("{{ value_json.tag }}")},
      {"device", d.device}};
  const QJsonObject connectivity = d.entity({{"name", QStringLiteral("Connectivity")},
                                             {"unique_id", d.node + QStringLiteral("_connectivity")},
                                             {"device_class", QStringLiteral("connectivity")},
                                             {"entity_category", QStringLiteral("diagnostic")},
                                             {"state_topic", d.statusTopic},
                                             {"value_template",
                                              QStringLiteral("{{ 'ON' if value_json.state == 'online' else 'OFF' }}")}});
  return {{d.topic(QStringLiteral("tag"), QStringLiteral("tag")), Json(scanner)},
          {d.topic(QStringLiteral("binary_sensor"), QStringLiteral("connectivity")), Json(connectivity)}};
}

// The visit event entity and the count of the tags present.
void AddVisitConfigs(const Device& d, const VisitTopics& visits, Configs* out) {
  // The payload Home Assistant takes is a JSON object with "event_type"; the
  // other members become the event's attributes.
  const QJsonObject event = d.entity(
      {{"name", QStringLiteral("Visit")},
       {"unique_id", d.node + QStringLiteral("_visit")},
       {"state_topic", visits.events},
       {"event_types", QJsonArray{QStringLiteral("arrive"), QStringLiteral("leave")}},
       {"value_template", QStringLiteral("{{ {'event_type': value_json.event, 'tag': value_json.tag, "
                                         "'id': value_json.id, 'dwell_s': value_json.get('dwell_s')} | tojson }}")}});
  const QJsonObject count = d.entity({{"name", QStringLiteral("Tags present")},
                                      {"unique_id", d.node + QStringLiteral("_tags_present")},
                                      {"state_topic", visits.present},
                                      {"value_template", QStringLiteral("{{ value_json.count }}")},
                                      {"state_class", QStringLiteral("measurement")},
                                      {"icon", QStringLiteral("mdi:tag-multiple")}});
  out->emplace_back(d.topic(QStringLiteral("event"), QStringLiteral("visit")), Json(event));
  out->emplace_back(d.topic(QStringLiteral("sensor"), QStringLiteral("tags_present")), Json(count));
}

// A named tag: home while it is in the present list (matched by its number,
// whatever the case of its hexadecimal characters), through the in_zones
// attribute; Home Assistant's state_topic form of a device tracker is
// deprecated.
void AddTracker(const Device& d, const QString& presentTopic, const QString& tag, const QString& name, Configs* out) {
  const QString id = QString::number(TagNumber(tag.toLatin1()));
  const QJsonObject tracker = d.entity(
      {{"name", name},
       {"unique_id", d.node + QStringLiteral("_tag_") + tag},
       {"json_attributes_topic", presentTopic},
       {"json_attributes_template",
        QStringLiteral("{{ {'in_zones': ['zone.home'] if value_json.tags | selectattr('id', 'equalto', %1) | list "
                       "else [], 'tag': '%2'} | tojson }}")
            .arg(id, tag)},
       {"icon", QStringLiteral("mdi:tag")}});
  out->emplace_back(d.topic(QStringLiteral("device_tracker"), QStringLiteral("tag_") + tag), Json(tracker));
}

// A number, a text and a button for the reader's settings, each a request on
// the set topic; the state comes from state/KEY, retained, written only when
// a request was done (a failure leaves the old value showing).
void AddControls(const Device& d, const ControlTopics& c, Configs* out) {
  const auto control = [&d, &c](const QString& key, const QString& name) {
    return d.entity({{"name", name},
                     {"unique_id", d.node + '_' + key},
                     {"command_topic", c.set},
                     {"state_topic", c.state + '/' + key},
                     {"entity_category", QStringLiteral("config")}});
  };
  for (const app::ReaderCommand& s : app::kReaderCommands) {
    if (!s.requested() || s.verb != app::Verb::Set) continue;
    const QString key = QString::fromLatin1(s.key);
    const QString name = QString::fromStdString(s.name());
    switch (s.takes) {
      case app::Takes::Number: {
        QJsonObject number = control(key, name);
        number.insert("command_template",
                      QStringLiteral("{\"id\":\"ha-%1\",\"set\":{\"%1\":{{ value | int }}}}").arg(key));
        number.insert("min", s.range.min);
        number.insert("max", s.range.max);
        number.insert("step", 1);
        number.insert("mode", QStringLiteral("box"));
        out->emplace_back(d.topic(QStringLiteral("number"), key), Json(number));
        break;
      }
      case app::Takes::TwoIds: {
        QJsonObject ids = control(key, name);
        ids.insert("command_template", QStringLiteral("{\"id\":\"ha-%1\",\"set\":{\"%1\":[{{ value.split(' ')[0] | "
                                                      "int }},{{ value.split(' ')[1] | int }}]}}")
                                           .arg(key));
        ids.insert("pattern", QStringLiteral("^[0-9]{1,%1} [0-9]{1,%1}$").arg(s.width));
        out->emplace_back(d.topic(QStringLiteral("text"), key), Json(ids));
        break;
      }
      case app::Takes::Yes: {
        const QJsonObject button = d.entity({{"name", name},
                                             {"unique_id", d.node + '_' + key},
                                             {"command_topic", c.set},
                                             {"payload_press", QStringLiteral("{\"id\":\"ha-%1\",\"set\":{\"%1\":true}}").arg(key)},
                                             {"device_class", QStringLiteral("restart")},
                                             {"entity_category", QStringLiteral("config")}});
        out->emplace_back(d.topic(QStringLiteral("button"), key), Json(button));
        break;
      }
      case app::Takes::Speed:
      case app::Takes::Nothing:
        break;  // no control: a bridge need not follow the reader to a new serial setting
    }
  }
}

}  // namespace

Configs DiscoveryConfigs(const QString& prefix, const QString& reader, const QString& tagsTopic,
                         const QString& statusTopic, const QString& version, const std::optional<VisitTopics>& visits,
                         const std::optional<ControlTopics>& control) {
  const Device d = DeviceOf(prefix, reader, statusTopic, version);
  Configs out = ReaderConfigs(d, tagsTopic, visits);
  if (control) AddControls(d, *control, &out);
  if (!visits) return out;
  AddVisitConfigs(d, *visits, &out);
  for (const auto& [tag, name] : visits->tagNames) AddTracker(d, visits->present, tag, name, &out);
  return out;
}

}  // namespace kestrin::mqtt
