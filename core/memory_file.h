// A file that lives in memory only, for a library that reads files by name
// (QSettings): handing it bytes writes nothing to disk.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrin {

class MemoryFile {
 public:
  // Holds `bytes`. Where the system has no files in memory, valid() is false.
  explicit MemoryFile(const QByteArray& bytes);
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool valid() const { return !name_.isEmpty(); }
  // A name under which the file opens. Its modification time differs from
  // that of every other MemoryFile of this process, so that a cache keyed on
  // name and time never takes one for another.
  const QString& name() const { return name_; }

 private:
  int fd_ = -1;
  QString name_;
};

}  // namespace kestrin
