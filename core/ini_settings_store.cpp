#include "core/ini_settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

namespace kestrin {
namespace {

const QString kScanCommNo = QStringLiteral("ScanCommNo");
const QString kScanBaudRate = QStringLiteral("ScanBaudRate");
const QString kScanBaudRateNo = QStringLiteral("ScanBaudRateNo");
const QString kLanguageFlag = QStringLiteral("LanguageFlag");

// An integer setting: a whole decimal number within 32 bits. Anything else is
// a value of the wrong type.
std::optional<int> ReadInt(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
      return v.toInt();
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      bool ok = false;
      const qlonglong n = v.toLongLong(&ok);
      if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
      return static_cast<int>(n);
    }
    case QMetaType::QString: {
      static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,10}$"));
      const QString text = v.toString();
      if (!decimal.match(text).hasMatch()) return std::nullopt;
      bool ok = false;
      const qlonglong n = text.toLongLong(&ok);
      if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
      return static_cast<int>(n);
    }
    default:
      return std::nullopt;
  }
}

// A text setting. An unquoted INI value with commas reads as a list; it is
// the text as written, so its items are joined again.
std::optional<std::string> ReadText(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QString:
      return v.toString().toStdString();
    case QMetaType::QStringList:
      return v.toStringList().join(QLatin1Char(',')).toStdString();
    default:
      return std::nullopt;
  }
}

// The settings file as QSettings parses it, read from a private copy.
// QSettings keeps the files it has read in a process-wide cache, and a second
// QSettings on a file it could not parse reports no error; a fresh copy under
// a new name is parsed anew every time.
class Snapshot {
 public:
  explicit Snapshot(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || !copy_.open() || copy_.write(bytes) != bytes.size() || !copy_.flush())
      return;
    settings_.emplace(copy_.fileName(), QSettings::IniFormat);
    settings_->allKeys();  // parses the file; status() tells how that went
    parsed_ = settings_->status() == QSettings::NoError;
  }

  // Whether the file could be read and parsed without error.
  bool parsed() const { return parsed_; }
  QSettings& settings() { return *settings_; }

 private:
  QTemporaryFile copy_;  // outlives settings_
  std::optional<QSettings> settings_;
  bool parsed_ = false;
};

// Writes into the file, or gives up: a file that cannot be read, parsed or
// written is left as it is. QSettings writes the file anew, with every group
// and value it holds (comments and the order of the lines are not kept).
void Write(const std::string& path, const std::function<void(QSettings&)>& write) {
  const QString file = QString::fromStdString(path);
  const QFileInfo info(file);
  if (info.exists()) {
    if (!info.isFile() || !(info.permissions() & QFileDevice::WriteOwner)) return;
    if (!Snapshot(file).parsed()) return;
  }
  QSettings s(file, QSettings::IniFormat);
  write(s);
  s.sync();
}

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path)
    : path_(path.empty() ? DefaultSettingsPath() : std::move(path)) {}

void IniSettingsStore::LoadSettings(SharedState& st) {
  st.ScanCommNo = 0;
  st.ScanBaudRate = kDefaultBaudRate;
  st.ScanBaudRateNo = kDefaultBaudRateNo;
  st.LanguageFlag = "English";
  st.LanguageIndex = 0;

  [&] {
    const QString file = QString::fromStdString(path_);
    if (!QFileInfo(file).isFile()) return;
    Snapshot snapshot(file);
    if (!snapshot.parsed()) return;
    QSettings& s = snapshot.settings();

    if (s.contains(kScanCommNo)) {
      const auto n = ReadInt(s.value(kScanCommNo));
      if (!n) return;
      st.ScanCommNo = *n;
    }
    if (s.contains(kScanBaudRate)) {
      const auto text = ReadText(s.value(kScanBaudRate));
      if (!text) return;
      st.ScanBaudRate = *text;
    }
    if (s.contains(kScanBaudRateNo)) {
      const auto n = ReadInt(s.value(kScanBaudRateNo));
      if (!n) return;
      st.ScanBaudRateNo = *n;
    }
    if (s.contains(kLanguageFlag)) {
      const auto text = ReadText(s.value(kLanguageFlag));
      if (!text) return;
      st.LanguageFlag = *text;
      st.LanguageIndex = 0;
      if (st.LanguageFlag == "ChineseGB") st.LanguageIndex = 1;
      if (st.LanguageFlag == "ChineseBIG5") st.LanguageIndex = 2;
    }
  }();

  // The text and the index must name the same entry: the list selection and
  // the locked scan use the index, every port opening uses the text.
  const int index = link::BaudSpecIndex(st.ScanBaudRate);
  if (index >= 0) {
    st.ScanBaudRateNo = index;
  } else {
    st.ScanBaudRate = kDefaultBaudRate;
    st.ScanBaudRateNo = kDefaultBaudRateNo;
  }
}

void IniSettingsStore::SaveScanSettings(const SharedState& st) {
  Write(path_, [&](QSettings& s) {
    s.setValue(kScanCommNo, st.ScanCommNo);
    s.setValue(kScanBaudRateNo, st.ScanBaudRateNo);
    s.setValue(kScanBaudRate, QString::fromStdString(st.ScanBaudRate));
  });
}

link::PortsGroup IniSettingsStore::LoadPorts() {
  link::PortsGroup group;
  // A file that is there but cannot be looked at (a link loop, a folder that
  // cannot be searched) is an error; a file that is not there holds no group.
  std::error_code ec;
  const auto status = std::filesystem::status(path_, ec);
  if (ec && status.type() != std::filesystem::file_type::not_found) {
    group.error = "the settings file " + path_ + " cannot be read: " + ec.message();
    return group;
  }
  if (status.type() == std::filesystem::file_type::not_found) return group;
  Snapshot snapshot(QString::fromStdString(path_));
  if (!snapshot.parsed()) {
    group.error = "the settings file " + path_ + " cannot be read or parsed";
    return group;
  }
  QSettings& s = snapshot.settings();
  if (!s.childGroups().contains(QStringLiteral("Ports"))) return group;
  group.present = true;
  s.beginGroup(QStringLiteral("Ports"));
  for (int n = 1; n <= 99; ++n) {
    const QString path = s.value(QStringLiteral("COM%1").arg(n)).toString();
    if (!path.isEmpty()) group.ports[n] = path.toStdString();
  }
  return group;
}

void IniSettingsStore::SaveLanguage(const SharedState& st) {
  Write(path_, [&](QSettings& s) { s.setValue(kLanguageFlag, QString::fromStdString(st.LanguageFlag)); });
}

}  // namespace kestrin
