#include "core/ini_settings_store.h"

#include "core/file_stamp.h"
#include "core/memory_file.h"
#include "core/small_file.h"

#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace kestrin {
namespace {

// The settings file as QSettings parsed it, kept as values.
struct Parsed {
  Error error;                        // why the file was not read at all, when it was not
  bool parsed = false;                // read and parsed without error
  std::map<QString, QVariant> values; // every key, as "Group/Key" below a group
  QStringList groups;                 // the groups at the top

  static std::shared_ptr<const Parsed> From(QSettings& s) {
    auto p = std::make_shared<Parsed>();
    p->parsed = s.status() == QSettings::NoError;
    for (const QString& key : s.allKeys()) p->values.emplace(key, s.value(key));
    p->groups = s.childGroups();
    return p;
  }
};

// QSettings parses files only, and keeps those it has read in a process-wide
// cache keyed by name: while a name's size and time (to the millisecond) look
// the same it is not read again, and then reports no error even when it could
// not be parsed. So the bytes are handed to it as a file in memory under a
// new name and time, and nothing is written to disk for a reading. A private
// temporary file stands in where there is no file in memory.
std::shared_ptr<const Parsed> ParseBytes(const QByteArray& bytes) {
  const MemoryFile memory(bytes);
  QTemporaryFile copy;
  QString name = memory.name();
  if (!memory.valid()) {
    if (!copy.open() || copy.write(bytes) != bytes.size() || !copy.flush()) {
      auto p = std::make_shared<Parsed>();
      p->error = {Error::Kind::System, copy.errorString().toStdString()};
      return p;
    }
    name = copy.fileName();
  }
  QSettings s(name, QSettings::IniFormat);
  s.allKeys();  // parses the file; status() tells how that went
  return Parsed::From(s);
}

// Parses the file at `path` as it is now. Only a regular file of a sane size
// is opened at all (see small_file.h).
std::shared_ptr<const Parsed> Parse(const std::string& path) {
  const Result<QByteArray> read = ReadSmallFile(path);
  if (!read) {
    auto p = std::make_shared<Parsed>();
    p->error = read.error();
    return p;
  }
  return ParseBytes(*read);
}

class IniFileBackend : public SettingsBackend {
 public:
  explicit IniFileBackend(std::string path) : path_(std::move(path)) {}

  void beginReading() override {
    if (QFileInfo(QString::fromStdString(path_)).isFile()) reading_ = current();
  }
  void endReading() override { reading_.reset(); }

  std::optional<QVariant> value(const QString& name) override {
    if (!reading_ || !reading_->parsed) return std::nullopt;
    auto it = reading_->values.find(name);
    if (it == reading_->values.end()) return std::nullopt;
    return it->second;
  }

  // Writes into the file, or gives up: a file that cannot be read, parsed or
  // written is left as it is. QSettings writes the file anew, with every
  // group and value it holds (comments and the order of the lines are not
  // kept). True when the file was written.
  bool write(const std::vector<std::pair<QString, QVariant>>& values) override {
    const QString file = QString::fromStdString(path_);
    const QFileInfo info(file);
    if (info.exists()) {
      if (!info.isFile() || !(info.permissions() & QFileDevice::WriteOwner)) return false;
      if (!current()->parsed) return false;
    }
    QSettings s(file, QSettings::IniFormat);
    for (const auto& [name, v] : values) s.setValue(name, v);
    s.sync();
    if (s.status() != QSettings::NoError) return false;
    // What was written is what QSettings holds: no need to parse it again.
    if (std::optional<FileStamp> stamp = StampOf(path_)) cache_ = {*stamp, Parsed::From(s)};
    return true;
  }

  link::PortsGroup ports() override {
    link::PortsGroup group;
    // A file that is there but cannot be looked at (a link loop, a folder that
    // cannot be searched) is an error; a file that is not there holds no group.
    std::error_code ec;
    const auto status = std::filesystem::status(path_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return group;
    if (ec) {
      group.error = "the settings file " + path_ + " cannot be read: " + ec.message();
      return group;
    }
    const std::shared_ptr<const Parsed> file = current();
    if (file->error) {
      group.error = "the settings file " + path_ + " cannot be read: " + file->error.message;
      return group;
    }
    if (!file->parsed) {
      group.error = "the settings file " + path_ + " cannot be read or parsed";
      return group;
    }
    if (!file->groups.contains(QStringLiteral("Ports"))) return group;
    group.present = true;
    const QString prefix = QStringLiteral("Ports/COM");
    for (const auto& [key, value] : file->values) {
      if (!key.startsWith(prefix)) continue;
      bool ok = false;
      const int n = key.mid(prefix.size()).toInt(&ok);
      const QString path = value.toString();
      if (ok && n >= 1 && !path.isEmpty()) group.ports[n] = path.toStdString();
    }
    return group;
  }

  bool integersAsText() const override { return true; }

 private:
  // The file as it is now: parsed again only when it changed since the last
  // look, so that the many lookups of a sweep read it once.
  std::shared_ptr<const Parsed> current() {
    const std::optional<FileStamp> stamp = StampOf(path_);
    if (stamp && cache_ && cache_->first == *stamp) return cache_->second;
    std::shared_ptr<const Parsed> parsed = Parse(path_);
    if (stamp) cache_ = {*stamp, parsed};
    else cache_.reset();
    return parsed;
  }

  std::string path_;
  std::optional<std::pair<FileStamp, std::shared_ptr<const Parsed>>> cache_;
  std::shared_ptr<const Parsed> reading_;
};

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path)
    : StoredSettings(std::make_unique<IniFileBackend>(path.empty() ? DefaultSettingsPath() : path)),
      path_(path.empty() ? DefaultSettingsPath() : std::move(path)) {}

}  // namespace kestrin
