/*
 * Turns the values a SettingsBackend holds into SharedState and back. Every reading is bracketed
 * by beginReading and endReading, and each value's type is checked with ReadInt or ReadText. Each
 * save hands the backend one ordered list of writes. Window places are four integers stored under
 * a group prefix.
 */
#include "core/stored_settings.h"

#include <QRegularExpression>
#include <limits>

namespace kestrin {
namespace {

const QString kScanCommNo = QStringLiteral("ScanCommNo");
const QString kScanBaudRate = QStringLiteral("ScanBaudRate");
const QString kScanBaudRateNo = QStringLiteral("ScanBaudRateNo");
const QString kLanguageFlag = QStringLiteral("LanguageFlag");

// Narrows a 64-bit number to int, or gives nothing when it does not fit: 2147483648 gives nothing,
// and -5 gives -5.
std::optional<int> InRange(qlonglong n) {
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(n);
}

// An integer setting: a number within 32 bits, or (where the place keeps
// text) a whole decimal number. Anything else is a value of the wrong type.
std::optional<int> ReadInt(const QVariant& v, bool asText) {
  // Unsigned and 64-bit values go through toLongLong and then the int bound, so a UInt of
  // 4294967295 gives nothing.
  switch (v.typeId()) {
    case QMetaType::Int:
      return v.toInt();
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
      bool ok = false;
      const qlonglong n = v.toLongLong(&ok);
      return ok ? InRange(n) : std::nullopt;
    }
    case QMetaType::QString: {
      if (!asText) return std::nullopt;
      // Allows at most ten digits with an optional minus, so "12" and "-3" pass while "+3", " 3"
      // and "1e3" are refused. Ten digits always fit a qlonglong, and InRange then drops values
      // such as 9999999999.
      static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,10}$"));
      const QString text = v.toString();
      if (!decimal.match(text).hasMatch()) return std::nullopt;
      bool ok = false;
      const qlonglong n = text.toLongLong(&ok);
      return ok ? InRange(n) : std::nullopt;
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

}  // namespace

StoredSettings::StoredSettings(std::unique_ptr<SettingsBackend> backend) : backend_(std::move(backend)) {}

void StoredSettings::LoadSettings(SharedState& st) {
  st.ScanCommNo = 0;
  st.ScanBaudRate = kDefaultBaudRate;
  st.ScanBaudRateNo = kDefaultBaudRateNo;
  st.LanguageFlag = "English";
  st.LanguageIndex = 0;

  SettingsBackend& b = *backend_;
  const bool asText = b.integersAsText();
  b.beginReading();
  // The lambda lets the first unreadable value return out of the whole sequence while endReading
  // below still runs. A missing value is skipped, and the next one is still read.
  [&] {
    if (auto v = b.value(kScanCommNo)) {
      const auto n = ReadInt(*v, asText);
      if (!n) return;
      st.ScanCommNo = *n;
    }
    if (auto v = b.value(kScanBaudRate)) {
      const auto text = ReadText(*v);
      if (!text) return;
      st.ScanBaudRate = *text;
    }
    if (auto v = b.value(kScanBaudRateNo)) {
      const auto n = ReadInt(*v, asText);
      if (!n) return;
      st.ScanBaudRateNo = *n;
    }
    if (auto v = b.value(kLanguageFlag)) {
      const auto text = ReadText(*v);
      if (!text) return;
      st.LanguageFlag = *text;
      // Any other text, such as "English" or an unknown flag, leaves the index at 0.
      st.LanguageIndex = 0;
      if (st.LanguageFlag == "ChineseGB") st.LanguageIndex = 1;
      if (st.LanguageFlag == "ChineseBIG5") st.LanguageIndex = 2;
    }
  }();
  b.endReading();

  // The text and the index must name the same entry: the list selection and
  // the locked scan use the index, every port opening uses the text.
  const int index = link::BaudSpecIndex(st.ScanBaudRate);
  // For example, a stored ScanBaudRateNo of 3 with a ScanBaudRate text at list position 5 ends as
  // 5. A text that is not among the twelve resets both to their defaults.
  if (index >= 0) {
    st.ScanBaudRateNo = index;
  } else {
    st.ScanBaudRate = kDefaultBaudRate;
    st.ScanBaudRateNo = kDefaultBaudRateNo;
  }
}

// Passes on the backend's write result; SaveLanguage and SaveWindowPlace drop theirs.
bool StoredSettings::SaveScanSettings(const SharedState& st) {
  return backend_->write({{kScanCommNo, st.ScanCommNo},
                          {kScanBaudRateNo, st.ScanBaudRateNo},
                          {kScanBaudRate, QString::fromStdString(st.ScanBaudRate)}});
}

void StoredSettings::SaveLanguage(const SharedState& st) {
  backend_->write({{kLanguageFlag, QString::fromStdString(st.LanguageFlag)}});
}

link::PortsGroup StoredSettings::LoadPorts() { return backend_->ports(); }

namespace {
const char* const kPlaceKeys[] = {"X", "Y", "Width", "Height"};
}  // namespace

std::optional<WindowPlace> StoredSettings::LoadWindowPlace(const std::string& group) {
  SettingsBackend& b = *backend_;
  WindowPlace place;
  int* fields[] = {&place.x, &place.y, &place.width, &place.height};
  bool complete = true;
  b.beginReading();
  // Stops at the first key that is missing or not an integer. Complete then stays false and
  // nothing is returned, even when earlier fields were read.
  for (size_t i = 0; i < std::size(kPlaceKeys) && complete; ++i) {
    const auto v = b.value(QString::fromStdString(group) + QLatin1Char('/') + QLatin1String(kPlaceKeys[i]));
    const auto n = v ? ReadInt(*v, b.integersAsText()) : std::nullopt;
    if (n) *fields[i] = *n;
    complete = n.has_value();
  }
  b.endReading();
  // A zero or negative width or height counts as no stored place.
  if (!complete || place.width <= 0 || place.height <= 0) return std::nullopt;
  return place;
}

void StoredSettings::SaveWindowPlace(const std::string& group, const WindowPlace& place) {
  const QString prefix = QString::fromStdString(group) + QLatin1Char('/');
  const int values[] = {place.x, place.y, place.width, place.height};
  std::vector<std::pair<QString, QVariant>> writes;
  for (size_t i = 0; i < std::size(kPlaceKeys); ++i)
    writes.emplace_back(prefix + QLatin1String(kPlaceKeys[i]), values[i]);
  backend_->write(writes);
}

}  // namespace kestrin
