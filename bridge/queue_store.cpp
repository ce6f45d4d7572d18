#include "bridge/queue_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sqlite3.h>

#include "core/own_folder.h"
#include "text/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::mqtt {

namespace {

// The log moves into the database at this many frames (1 KB pages), in
// sync(); the log is then written again from its start.
constexpr int kCheckpointFrames = 1000;
// The log's size made up front: its frames at a checkpoint, and room for a
// large removal after it. Written once, so that an append overwrites blocks
// the file already has: its sync then writes the data alone, with no change
// to the file's size or blocks for the file system's journal to commit.
constexpr sqlite3_int64 kLogBytes = 32 + (kCheckpointFrames + 200) * (24 + 1024);
// Free pages the database file keeps beyond its last page in use (counting
// the pages it holds free inside): more than one append adds. Made before an
// append, in steps of twice as many.
constexpr sqlite3_int64 kSparePages = 8;

QString Errno() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The schema's version, kept in the database's user_version. 0: a queue made
// before the version was kept (its present set without the learned gap, or
// no visits' tables at all), or a new file.
constexpr int kSchemaVersion = 1;

// The queue's tables and their columns, in order; "present" of version 0
// lacks "gap".
struct TableShape {
  const char* name;
  const char* columns;
};
constexpr TableShape kTables[] = {
    {"meta", "key,value"},
    {"reads", "seq,payload"},
    {"queued_events", "seq"},
    {"present", "tag,arrived,first,last,reads,gap"},
};
constexpr const char* kOldPresentColumns = "tag,arrived,first,last,reads";
constexpr const char* kTrigger = "queued_event_gone";

// A queue's identity as made: 20 ASCII letters and digits.
bool IsQueueId(const QByteArray& id) {
  return id.size() == 20 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The process ID the holder of a lock file wrote into it, or 0.
long HolderPid(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

}  // namespace

QString DefaultQueueBase() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/kestrin");
}

QString ReaderQueueFolder(const QString& base, const QString& reader) {
  return base + '/' + QString::fromStdString(ReaderName(reader.toLatin1().toStdString()));
}

QueueStore::Opening QueueStore::Open(const QString& folder, const QByteArray& boot) {
  std::unique_ptr<QueueStore> s(new QueueStore);
  s->folder_ = folder;
  if (Result<void> claimed = s->claimFolder(); !claimed) return claimed.error();
  if (!s->openDatabase() || !s->readMeta(boot) || !s->prepareStatements() || !s->beginRun(boot))
    return Error(s->damaged_ ? Error::Kind::Malformed : Error::Kind::System, s->error_.toStdString());
  return s;
}

// The reader's folder and its files are the running user's alone: never
// reached through a link, never in a folder that others may write to. The
// folder is locked, and the database's files are there (0600), plain files
// of ours, when SQLite opens them by their paths.
Result<void> QueueStore::claimFolder() {
  auto refused = [this](const Error& error) {
    const QString reason = QString::fromStdString(error.message);
    if (error.kind == Error::Kind::Untrusted)
      return Error(Error::Kind::Untrusted,
                   QStringLiteral("refusing the MQTT queue %1: %2 (see --mqtt-queue-dir)").arg(folder_, reason).toStdString());
    return Error(Error::Kind::System,
                 QStringLiteral("cannot use the MQTT queue folder %1: %2").arg(folder_, reason).toStdString());
  };
  const QFileInfo where(folder_);
  const OwnFolder base = OwnFolder::Open(QFile::encodeName(where.path()).toStdString(), OwnFolder::Access::Shared, true);
  const OwnFolder own = base.sub(QFile::encodeName(where.fileName()).toStdString(), OwnFolder::Access::Private, true);
  if (!own.ok()) return refused(own.error());
  const OwnFolder::File lock = own.openFile("lock", O_RDWR | O_CREAT, 0600);
  if (lock.fd < 0) return refused(lock.error);
  lockFd_ = lock.fd;
  if (Result<void> locked = takeLock(); !locked) return locked;
  // SQLite is told not to follow a link at the database's name either.
  for (const char* name : {"queue.db-wal", "queue.db-journal", "queue.db-shm"}) {
    const OwnFolder::File f = own.checkFile(name);
    if (f.error) return refused(f.error);
  }
  const OwnFolder::File db = own.openFile("queue.db", O_RDWR | O_CREAT, 0600);
  if (db.fd < 0) return refused(db.error);
  struct stat dbStat {}, logStat {};
  const bool emptyDb = ::fstat(db.fd, &dbStat) == 0 && dbStat.st_size == 0;
  ::close(db.fd);
  // An empty database beside a log that holds something: SQLite would take
  // the database as new and throw the log away, and with it the reads.
  if (emptyDb && ::fstatat(own.fd(), "queue.db-wal", &logStat, AT_SYMLINK_NOFOLLOW) == 0 && logStat.st_size > 0) {
    damaged(QStringLiteral("queue.db is empty while its log queue.db-wal holds %1 bytes").arg(logStat.st_size));
    return Error(Error::Kind::Malformed, error_.toStdString());
  }
  return {};
}

// One process at a time: the lock file held, with our process ID in it.
Result<void> QueueStore::takeLock() {
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK)
      return Error(Error::Kind::System, QStringLiteral("cannot lock the MQTT queue %1: %2").arg(folder_, Errno()).toStdString());
    const long pid = HolderPid(lockFd_);
    return Error(Error::Kind::Busy, QStringLiteral("the MQTT queue %1 is in use by another bridge%2; one bridge per reader")
                                        .arg(folder_, pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString())
                                        .toStdString());
  }
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0)
    return Error(Error::Kind::System,
                 QStringLiteral("cannot write in the MQTT queue folder %1: %2").arg(folder_, Errno()).toStdString());
  return {};
}

bool QueueStore::openDatabase() {
  const QByteArray dbPath = QFile::encodeName(folder_ + QStringLiteral("/queue.db"));
  if (sqlite3_open_v2(dbPath.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return fail("open");
  sqlite3_busy_timeout(db_, 2000);
  // WAL: an append adds one frame to the log; NORMAL: a commit does not wait
  // for the disk, sync() does (so a read can go out while its sync runs).
  // Small pages: a read (about 200 bytes) then costs one 1 KB frame of the log.
  // Exclusive: this process alone uses the queue (the lock file sees to it),
  // so SQLite takes no file lock per transaction and keeps the log's index
  // in its own memory, with no shared-memory file.
  // The schema is checked before anything is written: a file that is no
  // queue of ours, or of a newer version, is left as it is.
  if (!exec("PRAGMA page_size=1024") || !exec("PRAGMA locking_mode=EXCLUSIVE") || !checkSchema() ||
      !exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") || !exec("BEGIN IMMEDIATE") ||
      !exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID") ||
      !exec("CREATE TABLE IF NOT EXISTS reads(seq INTEGER PRIMARY KEY, payload BLOB NOT NULL)") ||
      // Visits: the queued messages that are arrives and leaves (a read's
      // mark goes with it), and the tags present (times in ms since the epoch).
      !exec("CREATE TABLE IF NOT EXISTS queued_events(seq INTEGER PRIMARY KEY)") ||
      !exec("CREATE TRIGGER IF NOT EXISTS queued_event_gone AFTER DELETE ON reads "
            "BEGIN DELETE FROM queued_events WHERE seq = old.seq; END") ||
      !exec("CREATE TABLE IF NOT EXISTS present(tag BLOB PRIMARY KEY, arrived INTEGER NOT NULL, "
            "first INTEGER NOT NULL, last INTEGER NOT NULL, reads INTEGER NOT NULL, gap INTEGER NOT NULL DEFAULT 0) "
            "WITHOUT ROWID") ||
      // Version 0 to 1: the present set keeps each tag's learned gap.
      (oldPresent_ && !exec("ALTER TABLE present ADD COLUMN gap INTEGER NOT NULL DEFAULT 0")) ||
      (upgrade_ && !exec("PRAGMA user_version=1")) || !exec("COMMIT")) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  static_assert(kSchemaVersion == 1, "the migration above makes version 1");
  // The log moves into the database in sync(), not in a commit: never
  // between a read's append and its going out.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int frames) {
        auto* store = static_cast<QueueStore*>(self);
        // Each page a commit adds or takes from the free list is one of its
        // frames.
        store->spareAhead_ -= frames > store->logFrames_ ? frames - store->logFrames_ : frames;
        store->logFrames_ = frames;
        return SQLITE_OK;
      },
      this);
  return true;
}

bool QueueStore::damaged(const QString& why) {
  damaged_ = true;
  error_ = QStringLiteral("the MQTT queue %1 is damaged or no queue of this program's (%2); it is left as it is: move "
                          "the folder away to start a new queue")
               .arg(folder_, why);
  return false;
}

// The tables of a queue of a version this program knows, and nothing else:
// new (empty), version 0 (to be brought forward) or this version.
bool QueueStore::checkSchema() {
  sqlite3_stmt* st = prepare("SELECT (SELECT user_version FROM pragma_user_version), type, name, "
                             "(SELECT group_concat(name, ',') FROM pragma_table_info(m.name)) "
                             "FROM sqlite_schema m WHERE name NOT LIKE 'sqlite_%' "
                             "UNION ALL SELECT (SELECT user_version FROM pragma_user_version), '', '', '' "
                             "ORDER BY 2");
  if (!st) return sqlite3_errcode(db_) == SQLITE_NOTADB ? damaged(QStringLiteral("it is no SQLite database")) : false;
  auto text = [st](int column) {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, column)), sqlite3_column_bytes(st, column));
  };
  // Names from the file, shown as they are without being sent raw.
  auto shown = [](const QByteArray& bytes) { return QString::fromStdString(Printable(bytes.toStdString())); };
  int version = 0, found = 0;
  bool trigger = false, hasMeta = false;
  QString wrong;
  while (wrong.isEmpty() && sqlite3_step(st) == SQLITE_ROW) {
    version = sqlite3_column_int(st, 0);
    const QByteArray type = text(1), name = text(2), columns = text(3);
    if (type.isEmpty()) continue;
    if (type == "trigger" && name == kTrigger) {
      trigger = true;
      continue;
    }
    const auto shape = std::find_if(std::begin(kTables), std::end(kTables), [&](const TableShape& t) { return name == t.name; });
    hasMeta = hasMeta || name == "meta";
    if (type != "table" || shape == std::end(kTables)) {
      wrong = QStringLiteral("it holds the %1 %2").arg(shown(type), shown(name));
    } else if (columns == shape->columns) {
      ++found;
    } else if (version == 0 && name == "present" && columns == kOldPresentColumns) {
      ++found;
      oldPresent_ = true;
    } else {
      wrong = QStringLiteral("its table %1 has the columns %2").arg(shown(name), shown(columns));
    }
  }
  const int rc = sqlite3_reset(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return fail("read");
  if (!wrong.isEmpty()) return damaged(wrong);
  if (version != 0 && version != kSchemaVersion)
    return damaged(QStringLiteral("its schema is of version %1, this program knows %2").arg(version).arg(kSchemaVersion));
  const int tables = static_cast<int>(std::size(kTables));
  fresh_ = found == 0 && !trigger;
  if ((version == kSchemaVersion && (found != tables || !trigger)) || (!fresh_ && !hasMeta))
    return damaged(QStringLiteral("tables of the queue are missing"));
  upgrade_ = version != kSchemaVersion;
  return fresh_ || checkMeta();
}

// The stored values as this program writes them: the identity 20 letters and
// digits, counts that are whole numbers (not below 0; "next" above it).
bool QueueStore::checkMeta() {
  sqlite3_stmt* st = prepare(
      "SELECT (SELECT value FROM meta WHERE key='queue' AND typeof(value)='text'), "
      "(SELECT count(*) FROM meta WHERE (key='dropped' AND NOT (typeof(value)='integer' AND value >= 0)) "
      "OR (key='next' AND NOT (typeof(value)='integer' AND value >= 1)) "
      "OR (key='clean' AND value NOT IN (0, 1, '0', '1')) OR (key='boot' AND typeof(value)!='text') "
      "OR key NOT IN ('queue', 'dropped', 'next', 'clean', 'boot')) + "
      "(SELECT count(*) FROM reads WHERE seq < 1 OR typeof(payload) NOT IN ('blob', 'text'))");
  if (!st) return false;
  QByteArray id;
  long long wrong = 1;
  if (sqlite3_step(st) == SQLITE_ROW) {
    id = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0));
    wrong = sqlite3_column_int64(st, 1);
  }
  const int rc = sqlite3_reset(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_OK) return fail("read");
  if (!IsQueueId(id)) return damaged(QStringLiteral("its identity is not 20 letters and digits"));
  if (wrong != 0) return damaged(QStringLiteral("its stored counts are not as written"));
  return true;
}

// The queue's identity, the next number, the drops, and whether the last run
// ended cleanly in this boot.
bool QueueStore::readMeta(const QByteArray& boot) {
  // The identity, made once with the queue.
  const quint64 r1 = QRandomGenerator::system()->generate64(), r2 = QRandomGenerator::system()->generate64();
  const QByteArray fresh = (QByteArray::number(r1, 16).rightJustified(16, '0') +
                            QByteArray::number(r2, 16).rightJustified(16, '0')).left(20);
  // "next": above every seq that left the table (acknowledged or dropped);
  // with the highest seq held, the first seq never given out.
  // "clean": the last run ended cleanly (or none ran yet); "boot": the boot
  // the last run began in.
  // A queue that lost its identity is damaged: a new one would make its
  // numbers meet those of reads already out.
  sqlite3_stmt* put = prepare(fresh_ ? "INSERT OR IGNORE INTO meta(key, value) VALUES ('queue', ?1), ('dropped', 0), "
                                       "('next', 1), ('clean', 1), ('boot', '')"
                                     : "INSERT OR IGNORE INTO meta(key, value) VALUES ('dropped', 0), ('next', 1), "
                                       "('clean', 1), ('boot', '')");
  if (!put) return false;
  if (fresh_) sqlite3_bind_text(put, 1, fresh.constData(), static_cast<int>(fresh.size()), SQLITE_TRANSIENT);
  const int putRc = sqlite3_step(put);
  sqlite3_finalize(put);
  if (putRc != SQLITE_DONE) return fail("write");
  sqlite3_stmt* get = prepare(
      "SELECT (SELECT value FROM meta WHERE key='queue'), (SELECT value FROM meta WHERE key='dropped'), "
      "max((SELECT value FROM meta WHERE key='next'), (SELECT ifnull(max(seq), 0) + 1 FROM reads)), "
      "(SELECT value FROM meta WHERE key='clean'), (SELECT value FROM meta WHERE key='boot')");
  if (!get) return false;
  if (sqlite3_step(get) == SQLITE_ROW) {
    queueId_ = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(get, 0)), sqlite3_column_bytes(get, 0));
    dropped_ = static_cast<quint64>(sqlite3_column_int64(get, 1));
    nextSeq_ = static_cast<quint64>(sqlite3_column_int64(get, 2));
    const bool clean = sqlite3_column_int(get, 3) != 0;
    const QByteArray lastBoot(reinterpret_cast<const char*>(sqlite3_column_text(get, 4)), sqlite3_column_bytes(get, 4));
    // The last run ended without a clean end, and the machine may have gone
    // down with it: its reads sent but not synced may be gone from the disk,
    // yet out with the broker. Their numbers are never given again.
    if (!clean && (boot.isEmpty() || boot != lastBoot)) nextSeq_ += kMaxUnsynced;
  }
  sqlite3_finalize(get);
  if (!IsQueueId(queueId_)) return damaged(QStringLiteral("its identity is not 20 letters and digits"));
  return true;
}

bool QueueStore::prepareStatements() {
  insert_ = prepare("INSERT INTO reads(seq, payload) VALUES (?1, ?2)");
  delete_ = prepare("DELETE FROM reads WHERE seq = ?1");
  setDropped_ = prepare("UPDATE meta SET value = ?1 WHERE key = 'dropped'");
  setNext_ = prepare("UPDATE meta SET value = max(value, ?1) WHERE key = 'next'");
  setMeta_ = prepare("UPDATE meta SET value = ?2 WHERE key = ?1");
  begin_ = prepare("BEGIN IMMEDIATE");
  commit_ = prepare("COMMIT");
  pageCount_ = prepare("PRAGMA page_count");
  freePages_ = prepare("PRAGMA freelist_count");
  sqlite3_stmt* pageSize = prepare("PRAGMA page_size");
  if (pageSize && sqlite3_step(pageSize) == SQLITE_ROW) pageBytes_ = sqlite3_column_int64(pageSize, 0);
  sqlite3_finalize(pageSize);
  if (insert_ && delete_ && setDropped_ && setNext_ && setMeta_ && begin_ && commit_ && pageCount_ && freePages_ &&
      pageBytes_ > 0 && !queueId_.isEmpty())
    return true;
  if (error_.isEmpty()) {
    damaged_ = true;
    error_ = QStringLiteral("the MQTT queue %1 is damaged").arg(folder_);
  }
  return false;
}

// From here until closeCleanly(), a run of this boot.
bool QueueStore::beginRun(const QByteArray& boot) {
  if (!exec("BEGIN IMMEDIATE") || !raiseNext(nextSeq_ - 1) || !setMeta("clean", "0") || !setMeta("boot", boot) ||
      !exec("COMMIT") || !reserveLog() || !sync()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

QueueStore::~QueueStore() {
  for (sqlite3_stmt* st : {insert_, delete_, setDropped_, setNext_, setMeta_, begin_, commit_, pageCount_, freePages_,
                           markEvent_, putPresent_, dropPresent_})
    sqlite3_finalize(st);
  if (db_) {
    // The log stays, with the room it has: the next start writes into it
    // even on a full disk.
    int keep = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    sqlite3_close_v2(db_);
  }
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

bool QueueStore::fail(const char* what) {
  error_ = QStringLiteral("cannot %1 the MQTT queue %2: %3")
               .arg(QLatin1String(what), folder_, QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "out of memory"));
  return false;
}

bool QueueStore::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  return fail("write");
}

// A transaction by the statements prepared once: a read's append costs no
// parsing of SQL.
bool QueueStore::begin() {
  const bool ok = sqlite3_step(begin_) == SQLITE_DONE;
  if (!ok) fail("write");
  sqlite3_reset(begin_);
  return ok;
}

bool QueueStore::end(bool ok) {
  ok = ok && sqlite3_step(commit_) == SQLITE_DONE;
  if (!ok) fail("write");  // before the reset, which leaves no message
  sqlite3_reset(commit_);
  if (!ok) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return ok;
}

sqlite3_stmt* QueueStore::prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    fail("read");
    return nullptr;
  }
  return st;
}

std::vector<StoredRead> QueueStore::load() {
  std::vector<StoredRead> out;
  sqlite3_stmt* st = prepare(
      "SELECT r.seq, r.payload, e.seq IS NOT NULL FROM reads r LEFT JOIN queued_events e ON e.seq = r.seq "
      "ORDER BY r.seq");
  if (!st) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back({static_cast<quint64>(sqlite3_column_int64(st, 0)),
                   QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1)),
                   sqlite3_column_int(st, 2) != 0});
  }
  sqlite3_finalize(st);
  return out;
}

bool QueueStore::append(const StoredRead& read, const std::vector<quint64>& drop, const PresentChange& present) {
  if (read.seq && unsynced_ >= kMaxUnsynced && !sync()) return false;
  if (read.seq && !growAhead()) return false;
  if (!begin()) return false;
  bool ok = true;
  for (quint64 seq : drop) {
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(seq));
    ok = ok && sqlite3_step(delete_) == SQLITE_DONE;
    sqlite3_reset(delete_);
  }
  if (ok && !drop.empty()) {
    sqlite3_bind_int64(setDropped_, 1, static_cast<sqlite3_int64>(dropped_ + drop.size()));
    ok = sqlite3_step(setDropped_) == SQLITE_DONE && raiseNext(*std::max_element(drop.begin(), drop.end()));
    sqlite3_reset(setDropped_);
  }
  if (ok && read.seq) {
    sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(read.seq));
    sqlite3_bind_blob(insert_, 2, read.payload.constData(), static_cast<int>(read.payload.size()), SQLITE_STATIC);
    ok = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
  }
  if (ok && read.seq && read.event) {
    if (!markEvent_) markEvent_ = prepare("INSERT INTO queued_events(seq) VALUES (?1)");
    ok = markEvent_ != nullptr;
    if (ok) {
      sqlite3_bind_int64(markEvent_, 1, static_cast<sqlite3_int64>(read.seq));
      ok = sqlite3_step(markEvent_) == SQLITE_DONE;
      sqlite3_reset(markEvent_);
    }
  }
  if (!end(ok && applyPresent(present))) return false;
  dropped_ += drop.size();
  if (read.seq) ++unsynced_;
  if (read.seq >= nextSeq_) nextSeq_ = read.seq + 1;
  return true;
}

bool QueueStore::remove(const std::vector<quint64>& seqs) {
  if (seqs.empty()) return true;
  // A removal need not reach the disk at once: lost in a power cut, it only
  // sends those reads again, which consumers drop by (reader, queue, seq).
  // The next sync writes it out.
  if (!begin()) return false;
  bool ok = true;
  for (quint64 seq : seqs) {
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(seq));
    ok = ok && sqlite3_step(delete_) == SQLITE_DONE;
    sqlite3_reset(delete_);
  }
  return end(ok && raiseNext(*std::max_element(seqs.begin(), seqs.end())));
}

bool QueueStore::applyPresent(const PresentChange& change) {
  if (change.empty()) return true;
  if (!putPresent_)
    putPresent_ = prepare(
        "INSERT OR REPLACE INTO present(tag, arrived, first, last, reads, gap) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!dropPresent_) dropPresent_ = prepare("DELETE FROM present WHERE tag = ?1");
  if (!putPresent_ || !dropPresent_) return false;
  bool ok = true;
  for (const QByteArray& tag : change.gone) {
    sqlite3_bind_blob(dropPresent_, 1, tag.constData(), static_cast<int>(tag.size()), SQLITE_STATIC);
    ok = ok && sqlite3_step(dropPresent_) == SQLITE_DONE;
    sqlite3_reset(dropPresent_);
  }
  for (const PresentTag& t : change.put) {
    sqlite3_bind_blob(putPresent_, 1, t.tag.constData(), static_cast<int>(t.tag.size()), SQLITE_STATIC);
    sqlite3_bind_int64(putPresent_, 2, t.arrived);
    sqlite3_bind_int64(putPresent_, 3, t.first);
    sqlite3_bind_int64(putPresent_, 4, t.last);
    sqlite3_bind_int64(putPresent_, 5, static_cast<sqlite3_int64>(t.reads));
    sqlite3_bind_int64(putPresent_, 6, t.gap);
    ok = ok && sqlite3_step(putPresent_) == SQLITE_DONE;
    sqlite3_reset(putPresent_);
  }
  return ok;
}

bool QueueStore::savePresent(const PresentChange& change) {
  if (change.empty()) return true;
  if (!growAhead() || !begin() || !end(applyPresent(change))) return false;
  ++unsynced_;
  return true;
}

std::vector<PresentTag> QueueStore::loadPresent() {
  std::vector<PresentTag> out;
  sqlite3_stmt* st = prepare("SELECT tag, arrived, first, last, reads, max(gap, 0) FROM present");
  if (!st) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back({QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)),
                   sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3),
                   static_cast<quint64>(sqlite3_column_int64(st, 4)), sqlite3_column_int64(st, 5)});
  }
  sqlite3_finalize(st);
  return out;
}

sqlite3_file* QueueStore::logFile() {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) return nullptr;
  return log && log->pMethods ? log : nullptr;  // not open: nothing written yet
}

bool QueueStore::reserveLog() {
  sqlite3_file* log = logFile();
  sqlite3_int64 size = 0;
  if (!log || log->pMethods->xFileSize(log, &size) != SQLITE_OK) return true;  // SQLite's own writes go on
  // Zeros past the end of the log: never taken for frames. A page at a time:
  // the system's cache keeps the file in pages of the size written, and a
  // sync writes out each changed page whole. A disk without room for it is
  // no failure: the log then grows as it is written (an append that finds
  // no room fails then), and the room it got is kept for the next start.
  static const char zeros[4096] = {};
  while (size < kLogBytes) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(sizeof zeros, kLogBytes - size));
    if (log->pMethods->xWrite(log, zeros, n, size) != SQLITE_OK) break;
    size += n;
  }
  return true;
}

sqlite3_file* QueueStore::dbFile() {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK) return nullptr;
  return file && file->pMethods ? file : nullptr;
}

bool QueueStore::growAhead() {
  if (spareAhead_ >= 0) return true;  // no commit since the last look can have used up the room
  sqlite3_file* file = dbFile();
  if (!file) return true;  // SQLite grows the file itself
  const sqlite3_int64 inUse = pragmaValue(pageCount_);
  const sqlite3_int64 free = pragmaValue(freePages_);
  const sqlite3_int64 pageBytes = pageBytes_;
  sqlite3_int64 size = 0;
  if (pageBytes <= 0 || file->pMethods->xFileSize(file, &size) != SQLITE_OK) return true;
  const sqlite3_int64 needed = (inUse + std::max<sqlite3_int64>(0, kSparePages - free)) * pageBytes;
  if (size >= needed) {
    spareAhead_ = (size - needed) / pageBytes;
    return true;
  }
  // Zeros past the database's last page: SQLite goes by the page count in
  // its header and overwrites them as it adds pages.
  static const char zeros[4096] = {};
  const sqlite3_int64 target = (inUse + 2 * kSparePages) * pageBytes;
  while (size < target) {
    const int n = static_cast<int>(std::min<sqlite3_int64>(sizeof zeros, target - size));
    const int rc = file->pMethods->xWrite(file, zeros, n, size);
    if (rc != SQLITE_OK) {
      if (size >= needed) return true;
      error_ = QStringLiteral("cannot write the MQTT queue %1: %2").arg(folder_, QString::fromUtf8(sqlite3_errstr(rc)));
      return false;
    }
    size += n;
  }
  spareAhead_ = (size - needed) / pageBytes;
  return true;
}

long long QueueStore::pragmaValue(sqlite3_stmt* pragma) {
  const sqlite3_int64 v = sqlite3_step(pragma) == SQLITE_ROW ? sqlite3_column_int64(pragma, 0) : 0;
  sqlite3_reset(pragma);
  return v;
}

bool QueueStore::addDropped(quint64 n) {
  if (n == 0) return true;
  if (!begin()) return false;
  sqlite3_bind_int64(setDropped_, 1, static_cast<sqlite3_int64>(dropped_ + n));
  const bool ok = sqlite3_step(setDropped_) == SQLITE_DONE;
  sqlite3_reset(setDropped_);
  if (!end(ok)) return false;
  dropped_ += n;
  return true;
}

bool QueueStore::sync() {
  sqlite3_file* log = logFile();
  if (log) {
    const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc != SQLITE_OK) {
      error_ = QStringLiteral("cannot sync the MQTT queue %1: %2").arg(folder_, QString::fromUtf8(sqlite3_errstr(rc)));
      return false;
    }
  }
  unsynced_ = 0;
  if (logFrames_ >= kCheckpointFrames) {
    // A checkpoint may cut the database file back to its pages in use.
    spareAhead_ = -1;
    if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
      return fail("write");
    logFrames_ = 0;
  }
  return true;
}

bool QueueStore::closeCleanly() {
  if (!exec("BEGIN IMMEDIATE")) return false;
  if (!setMeta("clean", "1") || !exec("COMMIT")) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return sync();
}

bool QueueStore::setMeta(const char* key, const QByteArray& value) {
  sqlite3_bind_text(setMeta_, 1, key, -1, SQLITE_STATIC);
  sqlite3_bind_text(setMeta_, 2, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(setMeta_) == SQLITE_DONE;
  sqlite3_reset(setMeta_);
  if (!ok) fail("write");
  return ok;
}

bool QueueStore::raiseNext(quint64 seqGone) {
  sqlite3_bind_int64(setNext_, 1, static_cast<sqlite3_int64>(seqGone + 1));
  const bool ok = sqlite3_step(setNext_) == SQLITE_DONE;
  sqlite3_reset(setNext_);
  return ok;
}

}  // namespace kestrin::mqtt
