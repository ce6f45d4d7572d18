// The site's history of visits in SQLite, in the console's state folder: a
// row per visit (the arrive makes it, the leave completes it), kept for the
// retention's days. Each message of a bridge is taken once: a repeated one
// (the same reader, queue and seq, as a bridge sends again after a lost
// acknowledgement) changes nothing. Times are the events' own (ms since the
// epoch), so a backlog that comes late lands where it happened.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrin::site {

struct VisitRow {
  QString tag;
  QString reader;
  qint64 arrived = 0;  // when the arrive was decided
  qint64 first = 0;    // the visit's first read
  std::optional<qint64> left;  // when the leave was decided
  std::optional<qint64> last;  // the visit's last read
  std::optional<qint64> reads;
};

struct VisitFilter {
  QString tag;     // empty: any
  QString reader;  // empty: any
  std::optional<qint64> from, to;  // arrived within [from, to]
  int limit = 500;
};

class History {
 public:
  // Opens (makes) file `name` in the folder `folder` that the caller holds
  // (core/own_folder.h). Error: why not, naming the file.
  static Error Open(const std::string& folder, const std::string& name, std::unique_ptr<History>* out);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // False when reader's (queue, seq) was taken before: the message is a repeat.
  bool takeOnce(const QString& reader, const QString& queue, qint64 seq, qint64 nowMs);
  void arrive(const VisitRow& v);
  // Completes the visit that began with v.first; makes a whole row when its
  // arrive never came.
  void leave(const VisitRow& v);
  std::vector<VisitRow> visits(const VisitFilter& f) const;
  // The tags with a visit, in order; at most limit.
  std::vector<QString> tags(int limit) const;
  // Removes visits that ended (or, still open, began) before cutoffMs, and
  // the repeat guard's older entries. The rows removed.
  qint64 prune(qint64 cutoffMs);
  qint64 count() const;
  qint64 bytes() const;
  // Writes go into one transaction until commit(): the console commits
  // each turn of its network loop (at least every 100 ms), so a burst of
  // messages costs one commit, and a crash loses at most that turn's. A write
  // that fails is passed over: the bridges' retained present lists give the
  // state back, and a visit twice is better than none.
  void commit();

 private:
  History() = default;
  Result<void> exec(const char* sql);
  Result<sqlite3_stmt*> prepare(const char* sql) const;
  qint64 scalar(const char* sql) const;
  void begin();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* seen_ = nullptr;
  sqlite3_stmt* arrive_ = nullptr;
  sqlite3_stmt* complete_ = nullptr;
  sqlite3_stmt* whole_ = nullptr;
  bool inTransaction_ = false;
};

}  // namespace kestrin::site
