/*
 * Keeps a reader's MQTT queue on disk, in an SQLite database inside a folder that one process at a
 * time holds through an exclusive flock on a lock file carrying its process ID. Open makes the
 * folder, takes the lock, sets up the database and its tables, seeds the meta rows (queue
 * identity, dropped count, next seq) once, and prepares the statements that append and remove
 * reuse. load gives back the stored reads in seq order. append writes a read and removes dropped
 * ones in one synced transaction, remove takes out acknowledged ones with a lighter sync, and both
 * raise "next" so a seq never comes back.
 */
#include "cli/mqtt/queue_store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrin::mqtt {

namespace {

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
QString Errno() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The process ID the holder of a lock file wrote into it, or 0.
long HolderPid(int fd) {
  // The zeroed buffer keeps one byte spare, so the text stays terminated for strtol; an empty file
  // gives 0, and "4711\n" gives 4711.
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

}  // namespace

QString DefaultQueueBase() {
  // XDG_STATE_HOME counts only when set and absolute; a relative value such as "state" falls back
  // to HOME/.local/state/kestrin.
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || !QDir::isAbsolutePath(state)) state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/kestrin");
}

QString ReaderQueueFolder(const QString& base, const QString& reader) {
  QString name;
  const QByteArray bytes = reader.toUtf8();
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Any other byte, '%' and '/' among them, becomes %XX in upper-case hex, so distinct serials
    // give distinct single path components; a leading dot is escaped, later ones kept: "../x"
    // becomes "%2E.%2Fx".
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    name += plain ? QString(QChar(c)) : QStringLiteral("%%1").arg(static_cast<uchar>(c), 2, 16, QLatin1Char('0')).toUpper();
  }
  // An empty serial would name the base folder itself; "_" keeps the queue in a subfolder.
  if (name.isEmpty()) name = QStringLiteral("_");
  return base + '/' + name;
}

// On every early return s is destroyed, and its destructor closes whatever was opened so far, the
// lock included.
QueueStore::Opening QueueStore::Open(const QString& folder) {
  Opening o;
  std::unique_ptr<QueueStore> s(new QueueStore);
  s->folder_ = folder;
  if (!QDir().mkpath(folder)) {
    o.error = QStringLiteral("cannot make the MQTT queue folder %1").arg(folder);
    return o;
  }
  const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/lock"));
  s->lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s->lockFd_ < 0) {
    o.error = QStringLiteral("cannot write in the MQTT queue folder %1: %2").arg(folder, Errno());
    return o;
  }
  // Non-blocking: a second bridge for the same reader is turned away at once; EWOULDBLOCK means
  // another holder, any other error is a failure.
  if (::flock(s->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    const long pid = HolderPid(s->lockFd_);
    o.outcome = errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed;
    o.error = o.outcome == Outcome::Busy
                  ? QStringLiteral("the MQTT queue %1 is in use by another bridge%2; one bridge per reader")
                        .arg(folder, pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString())
                  : QStringLiteral("cannot lock the MQTT queue %1: %2").arg(folder, Errno());
    return o;
  }
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  // Truncating first means a shorter process ID leaves no digits of the former holder behind for
  // HolderPid to read.
  if (::ftruncate(s->lockFd_, 0) != 0 || ::pwrite(s->lockFd_, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0) {
    o.error = QStringLiteral("cannot write in the MQTT queue folder %1: %2").arg(folder, Errno());
    return o;
  }

  const QByteArray dbPath = QFile::encodeName(folder + QStringLiteral("/queue.db"));
  if (sqlite3_open_v2(dbPath.constData(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    s->fail("open");
    o.error = s->error_;
    return o;
  }
  // A locked database is retried for up to 2 seconds before a statement fails as busy.
  sqlite3_busy_timeout(s->db_, 2000);
  // WAL: an append writes one frame to the log and syncs it; FULL: that sync
  // happens at every commit, so a committed read survives a power cut.
  // Small pages: a read (about 200 bytes) then costs one 1 KB frame of the log.
  // Exclusive: this process alone uses the queue (the lock file sees to it),
  // so SQLite takes no file lock per transaction and keeps the log's index
  // in its own memory, with no shared-memory file.
  if (!s->exec("PRAGMA page_size=1024") || !s->exec("PRAGMA locking_mode=EXCLUSIVE") ||
      !s->exec("PRAGMA journal_mode=WAL") ||
      !s->exec("PRAGMA synchronous=FULL") ||
      !s->exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID") ||
      !s->exec("CREATE TABLE IF NOT EXISTS reads(seq INTEGER PRIMARY KEY, payload BLOB NOT NULL)")) {
    o.error = s->error_;
    return o;
  }
  // The identity, made once with the queue.
  const quint64 r1 = QRandomGenerator::system()->generate64(), r2 = QRandomGenerator::system()->generate64();
  const QByteArray fresh = (QByteArray::number(r1, 16).rightJustified(16, '0') +
                            QByteArray::number(r2, 16).rightJustified(16, '0')).left(20);
  // "next": above every seq that left the table (acknowledged or dropped);
  // with the highest seq held, the first seq never given out.
  sqlite3_stmt* put =
      s->prepare("INSERT OR IGNORE INTO meta(key, value) VALUES ('queue', ?1), ('dropped', 0), ('next', 1)");
  if (!put) {
    o.error = s->error_;
    return o;
  }
  sqlite3_bind_text(put, 1, fresh.constData(), static_cast<int>(fresh.size()), SQLITE_TRANSIENT);
  const int putRc = sqlite3_step(put);
  sqlite3_finalize(put);
  if (putRc != SQLITE_DONE) {
    s->fail("write");
    o.error = s->error_;
    return o;
  }
  // The next seq is the larger of meta "next" and the highest held seq plus one: next 5 with reads
  // 7 and 9 held gives 10; an empty table with next 12 gives 12.
  sqlite3_stmt* get = s->prepare(
      "SELECT (SELECT value FROM meta WHERE key='queue'), (SELECT value FROM meta WHERE key='dropped'), "
      "max((SELECT value FROM meta WHERE key='next'), (SELECT ifnull(max(seq), 0) + 1 FROM reads))");
  if (!get) {
    o.error = s->error_;
    return o;
  }
  if (sqlite3_step(get) == SQLITE_ROW) {
    s->queueId_ = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(get, 0)), sqlite3_column_bytes(get, 0));
    s->dropped_ = static_cast<quint64>(sqlite3_column_int64(get, 1));
    s->nextSeq_ = static_cast<quint64>(sqlite3_column_int64(get, 2));
  }
  sqlite3_finalize(get);
  s->insert_ = s->prepare("INSERT INTO reads(seq, payload) VALUES (?1, ?2)");
  s->delete_ = s->prepare("DELETE FROM reads WHERE seq = ?1");
  s->setDropped_ = s->prepare("UPDATE meta SET value = ?1 WHERE key = 'dropped'");
  s->setNext_ = s->prepare("UPDATE meta SET value = max(value, ?1) WHERE key = 'next'");
  // An empty identity, missing or stored empty, counts as a damaged queue.
  if (!s->insert_ || !s->delete_ || !s->setDropped_ || !s->setNext_ || s->queueId_.isEmpty()) {
    if (s->error_.isEmpty()) s->error_ = QStringLiteral("the MQTT queue %1 is damaged").arg(folder);
    o.error = s->error_;
    return o;
  }
  o.outcome = Outcome::Opened;
  o.store = std::move(s);
  return o;
}

QueueStore::~QueueStore() {
  // sqlite3_finalize does nothing with a null statement, so the ones a failed Open never prepared
  // need no check.
  for (sqlite3_stmt* st : {insert_, delete_, setDropped_, setNext_}) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

bool QueueStore::fail(const char* what) {
  // Always false, so callers can return it; a null db_ means sqlite3_open_v2 could not even
  // allocate a handle.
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
  // Rows come in seq order, the order in which the reads go out again.
  sqlite3_stmt* st = prepare("SELECT seq, payload FROM reads ORDER BY seq");
  if (!st) return out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.push_back({static_cast<quint64>(sqlite3_column_int64(st, 0)),
                   QByteArray(static_cast<const char*>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1))});
  }
  sqlite3_finalize(st);
  return out;
}

bool QueueStore::append(const StoredRead& read, const std::vector<quint64>& drop) {
  // Synced at the commit, whatever a removal set before.
  if (!exec("PRAGMA synchronous=FULL") || !exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  for (quint64 seq : drop) {
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(seq));
    ok = ok && sqlite3_step(delete_) == SQLITE_DONE;
    sqlite3_reset(delete_);
  }
  // Reads pushed out of a full queue leave the store in the same transaction: with dropped_ 3 and
  // drop {4, 5}, "dropped" becomes 5 and "next" at least 6.
  if (ok && !drop.empty()) {
    sqlite3_bind_int64(setDropped_, 1, static_cast<sqlite3_int64>(dropped_ + drop.size()));
    ok = sqlite3_step(setDropped_) == SQLITE_DONE && raiseNext(*std::max_element(drop.begin(), drop.end()));
    sqlite3_reset(setDropped_);
  }
  // A seq of 0 stands for no read, which leaves only the drops to commit.
  if (ok && read.seq) {
    sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(read.seq));
    // SQLITE_STATIC lends the payload's bytes without a copy; the bindings are cleared after the
    // step, so the statement keeps no pointer to them.
    sqlite3_bind_blob(insert_, 2, read.payload.constData(), static_cast<int>(read.payload.size()), SQLITE_STATIC);
    ok = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
  }
  // ROLLBACK undoes the partial work; dropped_ and nextSeq_ change only after a commit, so they
  // keep matching the disk.
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("write");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  dropped_ += drop.size();
  if (read.seq >= nextSeq_) nextSeq_ = read.seq + 1;
  return true;
}

bool QueueStore::remove(const std::vector<quint64>& seqs) {
  if (seqs.empty()) return true;
  // A removal need not reach the disk at once: lost in a power cut, it only
  // sends those reads again, which consumers drop by (reader, queue, seq).
  // The next append's sync writes it out with the append.
  if (!exec("PRAGMA synchronous=NORMAL") || !exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  for (quint64 seq : seqs) {
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(seq));
    ok = ok && sqlite3_step(delete_) == SQLITE_DONE;
    sqlite3_reset(delete_);
  }
  // Only "next" moves; an acknowledged read is not counted as dropped.
  ok = ok && raiseNext(*std::max_element(seqs.begin(), seqs.end()));
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail("write");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool QueueStore::raiseNext(quint64 seqGone) {
  // setNext_ takes max(value, seqGone + 1), so "next" only ever rises, whatever order removals
  // come in.
  sqlite3_bind_int64(setNext_, 1, static_cast<sqlite3_int64>(seqGone + 1));
  const bool ok = sqlite3_step(setNext_) == SQLITE_DONE;
  sqlite3_reset(setNext_);
  return ok;
}

}  // namespace kestrin::mqtt
