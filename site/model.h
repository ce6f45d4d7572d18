// What the site's readers say on the broker, as one view: each reader's
// status, counts, settings and the tags present there; where each tag is
// now (the reader where it is present; at several, the latest arrive); and
// the visits in the history. Fed one message at a time by the caller, which
// keeps it under one lock: no thread, no clock of its own (each message comes
// with the wall time for timestamps and the steady time for intervals).
//
// Each change comes back as live events for the page (name and one JSON
// object), and as tag places for the messages the console publishes.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "site/history.h"

namespace kestrin::site {

struct LiveEvent {
  QByteArray name;  // arrive, leave, reader, tag, state
  QJsonObject data;
};

// Where a tag is now, for --publish and discovery: reader empty when it is
// present nowhere (since: when it left).
struct TagPlace {
  QString tag;
  QString reader;
  qint64 since = 0;
};

struct Changes {
  std::vector<LiveEvent> events;
  std::vector<TagPlace> places;
};

struct ModelOptions {
  std::map<QString, QString> names;  // tag -> name (--tag-names)
  std::map<QString, QString> zones;  // reader -> zone (--readers)
  bool canControl = false;           // the console may send requests (it has a login)
};

class Model {
 public:
  // history: where visits go and come from; may be null (nothing kept).
  Model(ModelOptions options, History* history);

  // A message on PREFIX/READER/KIND (KIND: status, events, present, tags,
  // response, state/KEY), taken at wallMs (timestamps) and steadyMs.
  Changes take(const QString& reader, const QString& kind, const QByteArray& payload, qint64 wallMs,
               qint64 steadyMs);
  // The reader events held back by the once-a-second limit that are now due.
  std::vector<LiveEvent> due(qint64 steadyMs);

  QJsonObject readerJson(const QString& reader, qint64 steadyMs) const;
  std::vector<QString> readers() const;
  bool knows(const QString& reader) const { return readers_.count(reader) > 0; }
  // The bridge of the reader takes requests (and the console may send them).
  bool controllable(const QString& reader) const;
  QJsonObject settingsJson(const QString& reader) const;
  QJsonObject tagJson(const QString& tag) const;
  // Tags present or in the history; q: a case-insensitive substring of the
  // tag or its name (empty: all). At most limit.
  std::vector<QString> tags(const QString& q, int limit) const;
  QJsonObject visitJson(const VisitRow& v) const;
  QString name(const QString& tag) const;
  QString zone(const QString& reader) const;

  // For /metrics.
  struct ReaderCounts {
    bool up = false;
    qint64 reads = 0, arrives = 0, leaves = 0, present = 0;
    std::optional<qint64> disk, memory;
  };
  ReaderCounts counts(const QString& reader) const;

 private:
  struct Reader {
    QJsonObject status;
    QJsonObject settings;
    std::map<QString, qint64> present;  // tag -> since (its arrive)
    qint64 reads = 0, arrives = 0, leaves = 0;
    std::deque<qint64> recent;  // steady times of the reads of the last window
    std::optional<qint64> lastRead;  // wall time
    qint64 pushedAt = -1;  // steady time of the last reader event
    bool pending = false;   // a change not yet pushed
  };
  struct Tag {
    std::map<QString, qint64> at;  // reader -> since
    std::optional<qint64> leftAt;  // when it left the last reader
  };

  void status(Reader& r, const QByteArray& payload);
  void event(const QString& reader, const QJsonObject& e, qint64 wallMs, Changes* out);
  void present(const QString& reader, const QJsonObject& p, Changes* out);
  void countRead(Reader& r, qint64 wallMs, qint64 steadyMs);
  // The tag's place after a change; a tag event and a place when it moved.
  void placed(const QString& tag, const std::optional<TagPlace>& before, Changes* out);
  std::optional<TagPlace> place(const QString& tag) const;
  void touch(const QString& reader, qint64 steadyMs, Changes* out);
  double readsPerSecond(const Reader& r, qint64 steadyMs) const;

  ModelOptions options_;
  History* history_;
  std::map<QString, Reader> readers_;
  std::map<QString, Tag> tags_;
};

// ISO 8601 UTC with milliseconds, as the bridges write them; or null.
QJsonValue TimeJson(const std::optional<qint64>& ms);
// Milliseconds since the epoch of such a text (any ISO 8601 with an offset).
std::optional<qint64> ParseTime(const QString& text);

}  // namespace kestrin::site
