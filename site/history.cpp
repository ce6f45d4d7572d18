/*
 * Stores tag visits, and the message numbers already taken, in an SQLite database in WAL mode.
 * Open creates the schema and prepares the four write statements once; takeOnce, arrive and leave
 * reuse them. Each write opens a transaction if none is open, and it stays open until commit(),
 * prune() or the destructor ends it, so many writes share one commit. Reads prepare a statement on
 * each call and finalize it. The connection is opened without SQLite's own mutex, so calls must
 * not overlap.
 */
#include "site/history.h"

#include <QByteArray>

#include <sqlite3.h>

namespace kestrin::site {

namespace {

// One visit per tag, reader and first read: an arrive taken twice (from
// two queues of the same bridge) still makes one row.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS visits(id INTEGER PRIMARY KEY, tag TEXT NOT NULL, reader TEXT NOT NULL,"
    " arrived INTEGER NOT NULL, first INTEGER NOT NULL, left_at INTEGER, last INTEGER, reads INTEGER,"
    " UNIQUE(tag, reader, first));"
    "CREATE INDEX IF NOT EXISTS visits_arrived ON visits(arrived);"
    "CREATE INDEX IF NOT EXISTS visits_tag ON visits(tag, arrived);"
    "CREATE INDEX IF NOT EXISTS visits_reader ON visits(reader, arrived);"
    "CREATE TABLE IF NOT EXISTS taken(reader TEXT NOT NULL, queue TEXT NOT NULL, seq INTEGER NOT NULL,"
    " at INTEGER NOT NULL, PRIMARY KEY(reader, queue, seq)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS taken_at ON taken(at);";

// SQLITE_TRANSIENT makes SQLite copy the bytes, because b is destroyed when this function returns.
void BindText(sqlite3_stmt* s, int i, const QString& text) {
  const QByteArray b = text.toUtf8();
  sqlite3_bind_text(s, i, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
}

void BindOptional(sqlite3_stmt* s, int i, const std::optional<qint64>& v) {
  if (v) sqlite3_bind_int64(s, i, *v);
  else sqlite3_bind_null(s, i);
}

std::optional<qint64> ColumnOptional(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(s, i);
}

QString ColumnText(sqlite3_stmt* s, int i) {
  return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

// Runs a prepared statement once and resets it.
int StepOnce(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return rc;
}

}  // namespace

Error History::Open(const std::string& folder, const std::string& name, std::unique_ptr<History>* out) {
  std::unique_ptr<History> h(new History);
  const std::string path = folder + '/' + name;
  // NOFOLLOW refuses a path that is a symbolic link. NOMUTEX leaves serialising calls to the
  // caller.
  if (sqlite3_open_v2(path.c_str(), &h->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return {Error::Kind::System, "cannot open the history " + path + ": " + sqlite3_errmsg(h->db_)};
  // Waits up to two seconds for another connection's lock before a statement gives up busy.
  sqlite3_busy_timeout(h->db_, 2000);
  // WAL with NORMAL: a visit costs an append to the log, not a sync; a
  // power cut loses at most the last moments, which the bridges' retained
  // present lists give back.
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", kSchema})
    if (const Result<void> done = h->exec(sql); !done)
      return {Error::Kind::Malformed, "cannot use the history " + path + ": " + done.error().message};
  // Each pointer is filled in turn; if one fails, the History being built is destroyed and the
  // destructor finalizes the ones already set.
  const std::pair<sqlite3_stmt**, const char*> statements[] = {
      {&h->seen_, "INSERT OR IGNORE INTO taken(reader, queue, seq, at) VALUES(?,?,?,?)"},
      {&h->arrive_, "INSERT OR IGNORE INTO visits(tag, reader, arrived, first, reads) VALUES(?,?,?,?,?)"},
      {&h->complete_,
       "UPDATE visits SET left_at=?, last=?, reads=? WHERE tag=? AND reader=? AND first=? AND left_at IS NULL"},
      {&h->whole_,
       "INSERT OR IGNORE INTO visits(tag, reader, arrived, first, left_at, last, reads) VALUES(?,?,?,?,?,?,?)"},
  };
  for (const auto& [statement, sql] : statements) {
    const Result<sqlite3_stmt*> prepared = h->prepare(sql);
    if (!prepared) return {Error::Kind::System, "cannot use the history " + path + ": " + prepared.error().message};
    *statement = *prepared;
  }
  *out = std::move(h);
  return {};
}

History::~History() {
  commit();
  for (sqlite3_stmt* s : {seen_, arrive_, complete_, whole_}) sqlite3_finalize(s);
  sqlite3_close(db_);
}

Result<void> History::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  Error error(Error::Kind::System, message ? message : "unknown error");
  sqlite3_free(message);
  return error;
}

Result<sqlite3_stmt*> History::prepare(const char* sql) const {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
    return Error(Error::Kind::System, std::string("prepare: ") + sqlite3_errmsg(db_));
  return s;
}

void History::begin() {
  // If BEGIN fails the flag stays false, and the statement that follows runs in autocommit.
  if (!inTransaction_) inTransaction_ = exec("BEGIN").ok();
}

void History::commit() {
  if (inTransaction_) static_cast<void>(exec("COMMIT"));
  // Cleared even when COMMIT fails, so the next write begins anew.
  inTransaction_ = false;
}

bool History::takeOnce(const QString& reader, const QString& queue, qint64 seq, qint64 nowMs) {
  begin();
  BindText(seen_, 1, reader);
  BindText(seen_, 2, queue);
  sqlite3_bind_int64(seen_, 3, seq);
  sqlite3_bind_int64(seen_, 4, nowMs);
  if (StepOnce(seen_) != SQLITE_DONE) return true;  // better a visit twice than none
  // A repeated (reader, queue, seq) is ignored by INSERT OR IGNORE, which changes no row and so
  // gives false.
  return sqlite3_changes(db_) > 0;
}

void History::arrive(const VisitRow& v) {
  begin();
  BindText(arrive_, 1, v.tag);
  BindText(arrive_, 2, v.reader);
  sqlite3_bind_int64(arrive_, 3, v.arrived);
  sqlite3_bind_int64(arrive_, 4, v.first);
  BindOptional(arrive_, 5, v.reads);
  // The UNIQUE(tag, reader, first) key makes a second arrive for the same visit a no-op; left_at
  // stays NULL to mark the visit open.
  StepOnce(arrive_);
}

void History::leave(const VisitRow& v) {
  begin();
  BindOptional(complete_, 1, v.left);
  BindOptional(complete_, 2, v.last);
  BindOptional(complete_, 3, v.reads);
  BindText(complete_, 4, v.tag);
  BindText(complete_, 5, v.reader);
  sqlite3_bind_int64(complete_, 6, v.first);
  // Done when an open visit with this tag, reader and first read was closed.
  if (StepOnce(complete_) == SQLITE_DONE && sqlite3_changes(db_) > 0) return;
  // No open row was updated, either because its arrive was never stored or because it is already
  // closed. The whole visit is then inserted, and an existing closed row makes the insert a no-op.
  BindText(whole_, 1, v.tag);
  BindText(whole_, 2, v.reader);
  sqlite3_bind_int64(whole_, 3, v.arrived);
  sqlite3_bind_int64(whole_, 4, v.first);
  BindOptional(whole_, 5, v.left);
  BindOptional(whole_, 6, v.last);
  BindOptional(whole_, 7, v.reads);
  StepOnce(whole_);
}

std::vector<VisitRow> History::visits(const VisitFilter& f) const {
  // "WHERE 1" lets each filter be appended with AND.
  QByteArray sql = "SELECT tag, reader, arrived, first, left_at, last, reads FROM visits WHERE 1";
  if (!f.tag.isEmpty()) sql += " AND tag=?1";
  if (!f.reader.isEmpty()) sql += " AND reader=?2";
  if (f.from) sql += " AND arrived>=?3";
  if (f.to) sql += " AND arrived<=?4";
  // Numbered parameters keep each bind index fixed whichever filters are present. Ties in arrival
  // fall back to the later row.
  sql += " ORDER BY arrived DESC, id DESC LIMIT ?5";
  std::vector<VisitRow> out;
  const Result<sqlite3_stmt*> prepared = prepare(sql.constData());
  if (!prepared) return out;
  sqlite3_stmt* s = *prepared;
  if (!f.tag.isEmpty()) BindText(s, 1, f.tag);
  if (!f.reader.isEmpty()) BindText(s, 2, f.reader);
  if (f.from) sqlite3_bind_int64(s, 3, *f.from);
  if (f.to) sqlite3_bind_int64(s, 4, *f.to);
  sqlite3_bind_int(s, 5, f.limit);
  while (sqlite3_step(s) == SQLITE_ROW)
    out.push_back({ColumnText(s, 0), ColumnText(s, 1), sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3),
                   ColumnOptional(s, 4), ColumnOptional(s, 5), ColumnOptional(s, 6)});
  sqlite3_finalize(s);
  return out;
}

std::vector<QString> History::tags(int limit) const {
  std::vector<QString> out;
  const Result<sqlite3_stmt*> prepared = prepare("SELECT DISTINCT tag FROM visits ORDER BY tag LIMIT ?");
  if (!prepared) return out;
  sqlite3_stmt* s = *prepared;
  sqlite3_bind_int(s, 1, limit);
  while (sqlite3_step(s) == SQLITE_ROW) out.push_back(ColumnText(s, 0));
  sqlite3_finalize(s);
  return out;
}

qint64 History::prune(qint64 cutoffMs) {
  // Ends the batched transaction first, so that the deletions run and commit on their own.
  commit();
  // A visit counts from when it left, or from when it arrived while it is still open; a cutoff of
  // 1000 removes a visit that left at 999 but keeps one that left at 1000.
  const Result<sqlite3_stmt*> s = prepare("DELETE FROM visits WHERE coalesce(left_at, arrived) < ?");
  if (!s) return 0;
  sqlite3_bind_int64(*s, 1, cutoffMs);
  const bool done = sqlite3_step(*s) == SQLITE_DONE;
  sqlite3_finalize(*s);
  const qint64 removed = done ? sqlite3_changes(db_) : 0;
  // A repeat comes within the bridge's queue's life; a message older than
  // the retention would not be stored again anyway.
  if (const Result<sqlite3_stmt*> t = prepare("DELETE FROM taken WHERE at < ?")) {
    sqlite3_bind_int64(*t, 1, cutoffMs);
    sqlite3_step(*t);
    sqlite3_finalize(*t);
  }
  // Only the visits removed are counted, not the taken rows.
  return removed;
}

// The one number a query gives; 0 when it gives none.
qint64 History::scalar(const char* sql) const {
  const Result<sqlite3_stmt*> s = prepare(sql);
  if (!s) return 0;
  qint64 n = 0;
  if (sqlite3_step(*s) == SQLITE_ROW) n = sqlite3_column_int64(*s, 0);
  sqlite3_finalize(*s);
  return n;
}

qint64 History::count() const { return scalar("SELECT count(*) FROM visits"); }

qint64 History::bytes() const {
  // The main database file's size in bytes, for example 1000 pages of 4096 bytes give 4,096,000;
  // the WAL file is not included.
  return scalar("SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
}

}  // namespace kestrin::site
