// The bridge's queue on disk: one folder per reader holding an SQLite database
// in WAL mode (queue.db) and a lock file (lock).
//
// The database keeps the reads not yet acknowledged by the broker, each as
// the exact message that goes out (so a read sent again after a restart is
// byte for byte the one sent before), the queue's identity (a random ID made
// with the queue), a sequence number above every one that left the queue,
// and how many reads a full queue has dropped over its life.
//
// Durability: an append is one transaction, written to the log before
// append() returns (it survives a crash of the program from then on) and
// synced by sync() (it survives a power cut from then on). The caller may
// hand reads on before their sync, and syncs at least once a second; the
// store itself syncs before an append that would leave more than
// kMaxUnsynced reads unsynced. So at most kMaxUnsynced sequence numbers can
// have left the program without being on disk. After a power cut or a kernel
// crash during a run (the store tells by the boot's identity and a mark of a
// clean end) the next run skips that many numbers, so that no number is ever
// given to two different reads.
// Removals of acknowledged reads are batched by the caller and never synced
// by themselves (the next sync writes them out); one lost at a crash or a
// power cut only sends those reads again.
//
// Visits (read --events) share the queue: an arrive or leave is held like a
// read, under the same sequence numbers, and marked as going to the events
// topic. The database also keeps the tags present now (the present set), so
// that a restart continues their visits: changed in the same transaction as
// the arrive or leave that changes it, and each tag's last read and read
// count brought up to date about once a second (savePresent()).
//
// The folder (0700) and its files (0600) are the running user's alone.
//
// What is there is checked before anything is written: a database of a
// schema this program does not know (a table of no queue's, a newer
// version), with an identity or counts it would not have written, or empty
// beside a log that holds something, is damaged: Open() fails, and leaves
// its files as they are. A database of the version before (user_version 0)
// is brought forward: its present set gains each tag's learned gap.
//
// A full disk: the store writes nothing into room it has not made before.
// The log keeps its size from one run to the next (so a start, a removal and
// a clean end write into blocks the log has), and the database file is made
// a few pages longer than its content before an append needs them (so that
// moving the log into the database never needs room, which a full disk would
// refuse, leaving a log that nothing could be removed through). On a full
// disk an append fails and changes nothing, while removals go on; the pages
// they free take new reads again.
//
// One process at a time: the lock file is held with flock() while the store
// is open; a second opener gets Busy with the holder's process ID.
#pragma once

#include <QByteArray>
#include <QString>

#include "core/boot_id.h"
#include "text/error.h"

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;

namespace kestrin::mqtt {

struct StoredRead {
  quint64 seq = 0;
  QByteArray payload;
  bool event = false;  // an arrive or leave (the events topic), not a read
};

// A tag present, as the present set on disk keeps it; times in milliseconds
// since the Unix epoch.
struct PresentTag {
  QByteArray tag;
  qint64 arrived = 0;  // when its arrive was decided
  qint64 first = 0;    // the first read of the visit
  qint64 last = 0;     // the last read saved
  quint64 reads = 0;   // the visit's reads saved
  qint64 gap = 0;      // the tag's usual interval between reads, ms (0: not learned)
  bool operator==(const PresentTag&) const = default;
};
// Changes to the present set: tags added or brought up to date, tags gone.
struct PresentChange {
  std::vector<PresentTag> put;
  std::vector<QByteArray> gone;
  bool empty() const { return put.empty() && gone.empty(); }
};

class QueueStore {
 public:
  // The sync policy: the caller syncs at least this often while reads are
  // unsynced...
  static constexpr int kSyncEveryMs = 1000;
  // ...and append() never leaves more reads than this unsynced.
  static constexpr int kMaxUnsynced = 32;

  // Opens the queue in folder (made 0700 with its parents when missing; its
  // files 0600), never through a symbolic link, and only where the folder
  // and the one above it are the running user's and no one else may write.
  // boot: the identity of the system's boot (empty: unknown, as after a
  // power cut). The store, or an error whose message names the folder for a
  // person: Busy (another bridge holds it), Untrusted (the folder or a file
  // of the queue could be steered elsewhere by another user: a symbolic
  // link, another owner, a folder others may write to; nothing was written),
  // or any other kind (it cannot be used).
  using Opening = Result<std::unique_ptr<QueueStore>>;
  static Opening Open(const QString& folder, const QByteArray& boot = BootId());
  ~QueueStore();
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  QString folder() const { return folder_; }
  QByteArray queueId() const { return queueId_; }
  // The first sequence number never given out by this queue.
  quint64 nextSeq() const { return nextSeq_; }
  // Reads dropped from a full queue over the queue's life.
  quint64 dropped() const { return dropped_; }

  // Every read held, oldest first.
  std::vector<StoredRead> load();
  // In one transaction: removes the reads `drop` (counted as dropped), then
  // adds `read` (unless its seq is 0), then applies `present` to the present
  // set. Written, not yet synced (but first syncs kMaxUnsynced unsynced
  // reads). False on a failure (error() says which); nothing of the
  // transaction is kept then.
  bool append(const StoredRead& read, const std::vector<quint64>& drop = {}, const PresentChange& present = {});
  // The present set as saved, in no particular order.
  std::vector<PresentTag> loadPresent();
  // Applies a change to the present set in one transaction: written, counted
  // as unsynced until the next sync.
  bool savePresent(const PresentChange& change);
  // Makes everything written so far survive a power cut; then moves a long
  // log into the database. False on a failure.
  bool sync();
  // Reads appended (and present sets saved) since the last sync.
  int unsynced() const { return unsynced_; }
  // Marks a clean end (synced): the next run needs to skip no number.
  bool closeCleanly();
  // Removes acknowledged reads, in one transaction.
  bool remove(const std::vector<quint64>& seqs);
  // Counts n reads as dropped that were never in the store (held in memory
  // only, and gone with the program).
  bool addDropped(quint64 n);
  QString error() const { return error_; }

 private:
  QueueStore() = default;
  // The steps of Open().
  Result<void> claimFolder();
  Result<void> takeLock();
  bool openDatabase();
  bool checkSchema();
  bool checkMeta();
  bool readMeta(const QByteArray& boot);
  // The database is no queue this program can use as it is: error_ says why
  // (false).
  bool damaged(const QString& why);
  bool prepareStatements();
  bool beginRun(const QByteArray& boot);
  bool exec(const char* sql);
  // A transaction: begin(), then end(ok), which commits it when ok and
  // otherwise rolls it back; false when it was not committed (error() says
  // why).
  bool begin();
  bool end(bool ok);
  // A one-value PRAGMA's value (0 when it failed).
  long long pragmaValue(sqlite3_stmt* pragma);
  bool fail(const char* what);
  sqlite3_stmt* prepare(const char* sql);
  bool raiseNext(quint64 seqGone);
  bool setMeta(const char* key, const QByteArray& value);
  sqlite3_file* logFile();
  bool reserveLog();
  sqlite3_file* dbFile();
  // Makes the database file long enough for the next append (false: no room,
  // error() says so).
  bool growAhead();
  bool applyPresent(const PresentChange& change);

  QString folder_;
  int lockFd_ = -1;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* setDropped_ = nullptr;
  sqlite3_stmt* setNext_ = nullptr;
  sqlite3_stmt* setMeta_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* pageCount_ = nullptr;  // the database's pages in use...
  sqlite3_stmt* freePages_ = nullptr;  // ...and free among them
  long long pageBytes_ = 0;
  // Prepared at their first use.
  sqlite3_stmt* markEvent_ = nullptr;
  sqlite3_stmt* putPresent_ = nullptr;
  sqlite3_stmt* dropPresent_ = nullptr;
  bool damaged_ = false;     // the database is no queue this program can use as it is
  bool fresh_ = false;       // the database had no table yet
  bool oldPresent_ = false;  // its present set is of version 0
  bool upgrade_ = false;     // its schema is to be brought to this version
  QByteArray queueId_;
  quint64 nextSeq_ = 1;
  quint64 dropped_ = 0;
  int logFrames_ = 0;  // in the write-ahead log, as of the last commit
  // Pages the database file has beyond what growAhead() wants before an
  // append, as of its last look, less every frame committed since (a new
  // page is one); below 0: to look again.
  long long spareAhead_ = -1;
  int unsynced_ = 0;   // reads appended (and present sets saved) since the last sync
  QString error_;
};

// The folder of a reader's queue under base: the reader's name (ReaderName in
// text/text.h), the serial number's bytes as Latin-1.
QString ReaderQueueFolder(const QString& base, const QString& reader);
// $XDG_STATE_HOME/kestrin, or ~/.local/state/kestrin.
QString DefaultQueueBase();

}  // namespace kestrin::mqtt
