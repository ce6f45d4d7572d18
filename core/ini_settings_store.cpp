#include "core/ini_settings_store.h"

#include "core/small_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>
#include <filesystem>
#include <functional>
#include <optional>

namespace kestrin {
namespace {

// The settings file as QSettings parses it, read from a private copy.
// QSettings keeps the files it has read in a process-wide cache, and a second
// QSettings on a file it could not parse reports no error; a fresh copy under
// a new name is parsed anew every time.
class Snapshot {
 public:
  explicit Snapshot(const QString& path) {
    // Only a regular file of a sane size is opened at all (see small_file.h).
    const std::optional<QByteArray> read = ReadSmallFile(QFile::encodeName(path).toStdString(), &error_);
    if (!read) return;
    const QByteArray& bytes = *read;
    if (!copy_.open() || copy_.write(bytes) != bytes.size() || !copy_.flush()) return;
    settings_.emplace(copy_.fileName(), QSettings::IniFormat);
    settings_->allKeys();  // parses the file; status() tells how that went
    parsed_ = settings_->status() == QSettings::NoError;
  }

  // Whether the file could be read and parsed without error.
  bool parsed() const { return parsed_; }
  // Why the file was not read, when it was not.
  const std::string& error() const { return error_; }
  QSettings& settings() { return *settings_; }

 private:
  std::string error_;
  QTemporaryFile copy_;  // outlives settings_
  std::optional<QSettings> settings_;
  bool parsed_ = false;
};

// Writes into the file, or gives up: a file that cannot be read, parsed or
// written is left as it is. QSettings writes the file anew, with every group
// and value it holds (comments and the order of the lines are not kept).
// True when the file was written.
bool Write(const std::string& path, const std::function<void(QSettings&)>& write) {
  const QString file = QString::fromStdString(path);
  const QFileInfo info(file);
  if (info.exists()) {
    if (!info.isFile() || !(info.permissions() & QFileDevice::WriteOwner)) return false;
    if (!Snapshot(file).parsed()) return false;
  }
  QSettings s(file, QSettings::IniFormat);
  write(s);
  s.sync();
  return s.status() == QSettings::NoError;
}

class IniFileBackend : public SettingsBackend {
 public:
  explicit IniFileBackend(std::string path) : path_(std::move(path)) {}

  void beginReading() override {
    const QString file = QString::fromStdString(path_);
    if (QFileInfo(file).isFile()) snapshot_.emplace(file);
  }
  void endReading() override { snapshot_.reset(); }

  std::optional<QVariant> value(const QString& name) override {
    if (!snapshot_ || !snapshot_->parsed()) return std::nullopt;
    QSettings& s = snapshot_->settings();
    if (!s.contains(name)) return std::nullopt;
    return s.value(name);
  }

  bool write(const std::vector<std::pair<QString, QVariant>>& values) override {
    return Write(path_, [&](QSettings& s) {
      for (const auto& [name, v] : values) s.setValue(name, v);
    });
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
    Snapshot snapshot(QString::fromStdString(path_));
    if (!snapshot.error().empty()) {
      group.error = "the settings file " + path_ + " cannot be read: " + snapshot.error();
      return group;
    }
    if (!snapshot.parsed()) {
      group.error = "the settings file " + path_ + " cannot be read or parsed";
      return group;
    }
    QSettings& s = snapshot.settings();
    if (!s.childGroups().contains(QStringLiteral("Ports"))) return group;
    group.present = true;
    s.beginGroup(QStringLiteral("Ports"));
    for (const QString& key : s.childKeys()) {
      if (!key.startsWith(QLatin1String("COM"))) continue;
      bool ok = false;
      const int n = key.mid(3).toInt(&ok);
      const QString path = s.value(key).toString();
      if (ok && n >= 1 && !path.isEmpty()) group.ports[n] = path.toStdString();
    }
    return group;
  }

  bool integersAsText() const override { return true; }

 private:
  std::string path_;
  std::optional<Snapshot> snapshot_;
};

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path)
    : StoredSettings(std::make_unique<IniFileBackend>(path.empty() ? DefaultSettingsPath() : path)),
      path_(path.empty() ? DefaultSettingsPath() : std::move(path)) {}

}  // namespace kestrin
