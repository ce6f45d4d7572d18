#include "bridge/queue_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sqlite3.h>

#include "core/own_folder.h"
#include "text/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
  Opening o = s->claimFolder();
  if (o.outcome != Outcome::Opened) return o;
  if (!s->openDatabase() || !s->readMeta(boot) || !s->prepareStatements() || !s->beginRun(boot))
    return {nullptr, Outcome::Failed, s->error_};
  o.store = std::move(s);
  return o;
}

// The reader's folder and its files are the running user's alone: never
// reached through a link, never in a folder that others may write to. The
// folder is locked, and the database's files are there (0600), plain files
// of ours, when SQLite opens them by their paths.
QueueStore::Opening QueueStore::claimFolder() {
  auto refused = [this](const Error& error) {
    const bool untrusted = error.kind == Error::Kind::Untrusted;
    const QString reason = QString::fromStdString(error.message);
    return Opening{nullptr, untrusted ? Outcome::Refused : Outcome::Failed,
                   untrusted ? QStringLiteral("refusing the MQTT queue %1: %2 (see --mqtt-queue-dir)").arg(folder_, reason)
                             : QStringLiteral("cannot use the MQTT queue folder %1: %2").arg(folder_, reason)};
  };
  const QFileInfo where(folder_);
  const OwnFolder base = OwnFolder::Open(QFile::encodeName(where.path()).toStdString(), OwnFolder::Access::Shared, true);
  const OwnFolder own = base.sub(QFile::encodeName(where.fileName()).toStdString(), OwnFolder::Access::Private, true);
  if (!own.ok()) return refused(own.error());
  const OwnFolder::File lock = own.openFile("lock", O_RDWR | O_CREAT, 0600);
  if (lock.fd < 0) return refused(lock.error);
  lockFd_ = lock.fd;
  Opening o = takeLock();
  if (o.outcome != Outcome::Opened) return o;
  // SQLite is told not to follow a link at the database's name either.
  for (const char* name : {"queue.db-wal", "queue.db-journal", "queue.db-shm"}) {
    const OwnFolder::File f = own.checkFile(name);
    if (f.error) return refused(f.error);
  }
  const OwnFolder::File db = own.openFile("queue.db", O_RDWR | O_CREAT, 0600);
  if (db.fd < 0) return refused(db.error);
  ::close(db.fd);
  return o;
}

// One process at a time: the lock file held, with our process ID in it.
QueueStore::Opening QueueStore::takeLock() {
  Opening o;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const long pid = HolderPid(lockFd_);
    o.outcome = errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    o.error = o.outcome == Outcome::Busy
                  ? QStringLiteral("the MQTT queue %1 is in use by another bridge%2; one bridge per reader")
                        .arg(folder_, pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString())
                  : QStringLiteral("cannot lock the MQTT queue %1: %2").arg(folder_, Errno());
    return o;
  }
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  if (::ftruncate(lockFd_, 0) != 0 || ::pwrite(lockFd_, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0) {
    o.error = QStringLiteral("cannot write in the MQTT queue folder %1: %2").arg(folder_, Errno());
    return o;
  }
  o.outcome = Outcome::Opened;
  return o;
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
  if (!exec("PRAGMA page_size=1024") || !exec("PRAGMA locking_mode=EXCLUSIVE") || !exec("PRAGMA journal_mode=WAL") ||
      !exec("PRAGMA synchronous=NORMAL") ||
      !exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID") ||
      !exec("CREATE TABLE IF NOT EXISTS reads(seq INTEGER PRIMARY KEY, payload BLOB NOT NULL)") ||
      // Visits: the queued messages that are arrives and leaves (a read's
      // mark goes with it), and the tags present (times in ms since the epoch).
      !exec("CREATE TABLE IF NOT EXISTS queued_events(seq INTEGER PRIMARY KEY)") ||
      !exec("CREATE TRIGGER IF NOT EXISTS queued_event_gone AFTER DELETE ON reads "
            "BEGIN DELETE FROM queued_events WHERE seq = old.seq; END") ||
      !exec("CREATE TABLE IF NOT EXISTS present(tag BLOB PRIMARY KEY, arrived INTEGER NOT NULL, "
            "first INTEGER NOT NULL, last INTEGER NOT NULL, reads INTEGER NOT NULL) WITHOUT ROWID"))
    return false;
  // The log moves into the database in sync(), not in a commit: never
  // between a read's append and its going out.
  sqlite3_wal_hook(
      db_,
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<QueueStore*>(self)->logFrames_ = frames;
        return SQLITE_OK;
      },
      this);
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
  sqlite3_stmt* put = prepare(
      "INSERT OR IGNORE INTO meta(key, value) VALUES ('queue', ?1), ('dropped', 0), ('next', 1), ('clean', 1), "
      "('boot', '')");
  if (!put) return false;
  sqlite3_bind_text(put, 1, fresh.constData(), static_cast<int>(fresh.size()), SQLITE_TRANSIENT);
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
  return true;
}

bool QueueStore::prepareStatements() {
  insert_ = prepare("INSERT INTO reads(seq, payload) VALUES (?1, ?2)");
  delete_ = prepare("DELETE FROM reads WHERE seq = ?1");
  setDropped_ = prepare("UPDATE meta SET value = ?1 WHERE key = 'dropped'");
  setNext_ = prepare("UPDATE meta SET value = max(value, ?1) WHERE key = 'next'");
  setMeta_ = prepare("UPDATE meta SET value = ?2 WHERE key = ?1");
  if (insert_ && delete_ && setDropped_ && setNext_ && setMeta_ && !queueId_.isEmpty()) return true;
  if (error_.isEmpty()) error_ = QStringLiteral("the MQTT queue %1 is damaged").arg(folder_);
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
  for (sqlite3_stmt* st : {insert_, delete_, setDropped_, setNext_, setMeta_, pages_, markEvent_, putPresent_, dropPresent_})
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
  if (!exec("BEGIN IMMEDIATE")) return false;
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
  ok = ok && applyPresent(present);
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("write");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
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
  if (!exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  for (quint64 seq : seqs) {
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(seq));
    ok = ok && sqlite3_step(delete_) == SQLITE_DONE;
    sqlite3_reset(delete_);
  }
  ok = ok && raiseNext(*std::max_element(seqs.begin(), seqs.end()));
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("write");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool QueueStore::applyPresent(const PresentChange& change) {
  if (change.empty()) return true;
  if (!putPresent_)
    putPresent_ = prepare("INSERT OR REPLACE INTO present(tag, arrived, first, last, reads) VALUES (?1, ?2, ?3, ?4, ?5)");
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
    ok = ok && sqlite3_step(putPresent_) == SQLITE_DONE;
    sqlite3_reset(putPresent_);
  }
  return ok;
}

bool QueueStore::savePresent(const PresentChange& change) {
  if (change.empty()) return true;
  if (!growAhead() || !exec("BEGIN IMMEDIATE")) return false;
  if (!applyPresent(change) || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("write");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  ++unsynced_;
  return true;
}

std::vector<PresentTag> QueueStore::loadPresent() {
  std::vector<PresentTag> out;
  sqlite3_stmt* st = prepare("SELECT tag, arrived, first, last, reads FROM present");
  if (!st) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back({QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0)),
                   sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3),
                   static_cast<quint64>(sqlite3_column_int64(st, 4))});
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
  if (!pages_) pages_ = prepare("SELECT * FROM pragma_page_count(), pragma_freelist_count(), pragma_page_size()");
  sqlite3_file* file = dbFile();
  if (!pages_ || !file) return true;  // SQLite grows the file itself
  sqlite3_int64 inUse = 0, free = 0, pageBytes = 0;
  if (sqlite3_step(pages_) == SQLITE_ROW) {
    inUse = sqlite3_column_int64(pages_, 0);
    free = sqlite3_column_int64(pages_, 1);
    pageBytes = sqlite3_column_int64(pages_, 2);
  }
  sqlite3_reset(pages_);
  sqlite3_int64 size = 0;
  if (pageBytes <= 0 || file->pMethods->xFileSize(file, &size) != SQLITE_OK) return true;
  const sqlite3_int64 needed = (inUse + std::max<sqlite3_int64>(0, kSparePages - free)) * pageBytes;
  if (size >= needed) return true;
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
  return true;
}

bool QueueStore::addDropped(quint64 n) {
  if (n == 0) return true;
  if (!exec("BEGIN IMMEDIATE")) return false;
  sqlite3_bind_int64(setDropped_, 1, static_cast<sqlite3_int64>(dropped_ + n));
  const bool ok = sqlite3_step(setDropped_) == SQLITE_DONE;
  sqlite3_reset(setDropped_);
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("write");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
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
