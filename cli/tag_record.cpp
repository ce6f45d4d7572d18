/*
 * Turns tag reads and visit events into output records in three formats: compact JSON lines, CSV
 * rows and text lines. TagRecorder::record stamps each read with the wall time and the recorder's
 * port and counts it per tag; FormatTag and FormatEvent then render records, sharing TagNumber for
 * the numeric id and IsoUtc for every time.
 */
#include "cli/tag_record.h"

#include <QJsonDocument>
#include <cstdio>

#include "text/text.h"
#include "i18n/catalogue.h"
#include "link/frame.h"
#include "radio/reading_words.h"

namespace kestrin::cli {

namespace {

constexpr int kTagIdRow = 14;

}  // namespace

TagRead TagRecorder::record(const std::string& tag) {
  ++reads_;
  // ++counts_[tag] starts an unseen tag at 1, so its first read has count 1 and its third read
  // count 3.
  return {WallMsNow(), port_, tag, ++counts_[tag]};
}

// The cast keeps the low 32 bits of what HexToInt returns, which eight hexadecimal characters fill
// exactly.
uint32_t TagNumber(const std::string& tag) { return static_cast<uint32_t>(link::HexToInt(tag)); }

QJsonObject TagJson(const TagRead& read) {
  return {{"time", QString::fromStdString(IsoUtc(read.wallMs))},
          {"port", read.port ? QJsonValue(*read.port) : QJsonValue(QJsonValue::Null)},
          {"tag", QString::fromStdString(Printable(read.tag))},
          {"id", static_cast<qint64>(TagNumber(read.tag))},
          {"count", read.count}};
}

std::string FormatTag(TagFormat format, const TagRead& read) {
  switch (format) {
    case TagFormat::Jsonl:
      return QJsonDocument(TagJson(read)).toJson(QJsonDocument::Compact).toStdString();
    case TagFormat::Csv:
      // A missing port leaves an empty field between the commas.
      return IsoUtc(read.wallMs) + "," + (read.port ? std::to_string(*read.port) : std::string()) + "," + CsvField(Printable(read.tag)) + "," +
             std::to_string(TagNumber(read.tag)) + "," + std::to_string(read.count);
    case TagFormat::Text:
      break;
  }
  // Text falls out of the switch to this line: the window's TAG ID caption after the time.
  return IsoUtc(read.wallMs) + "  " + Printable(radio::TagCaption(Msg(kTagIdRow, 0), read.tag));
}

namespace {

// Seconds with milliseconds ("12.345"), as dwell_s is written in CSV and text.
std::string DwellSeconds(const TagEvent& e) {
  const int64_t ms = e.lastWallMs - e.firstWallMs;
  char text[32];
  // Integer division splits the milliseconds: 12345 ms gives "12.345", and %03lld makes 5 ms give
  // "0.005".
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

QJsonObject EventJson(const TagEvent& e) {
  QJsonObject o{{"event", e.leave ? "leave" : "arrive"},
                {"time", QString::fromStdString(IsoUtc(e.wallMs))},
                {"port", e.port ? QJsonValue(*e.port) : QJsonValue(QJsonValue::Null)},
                {"tag", QString::fromStdString(Printable(e.tag))},
                {"id", static_cast<qint64>(TagNumber(e.tag))},
                {"first", QString::fromStdString(IsoUtc(e.firstWallMs))},
                {"reads", static_cast<qint64>(e.reads)}};
  if (e.leave) {
    o.insert("last", QString::fromStdString(IsoUtc(e.lastWallMs)));
    // In JSON the dwell is a number of seconds: 12345 ms becomes 12.345.
    o.insert("dwell_s", static_cast<double>(e.lastWallMs - e.firstWallMs) / 1000.0);
  }
  return o;
}

std::string FormatEvent(TagFormat format, const TagEvent& e) {
  const std::string kind = e.leave ? "leave" : "arrive";
  switch (format) {
    case TagFormat::Jsonl:
      return QJsonDocument(EventJson(e)).toJson(QJsonDocument::Compact).toStdString();
    case TagFormat::Csv:
      return kind + "," + IsoUtc(e.wallMs) + "," + (e.port ? std::to_string(*e.port) : std::string()) + "," +
             CsvField(Printable(e.tag)) + "," + std::to_string(TagNumber(e.tag)) + "," + IsoUtc(e.firstWallMs) + "," +
             (e.leave ? IsoUtc(e.lastWallMs) + "," + DwellSeconds(e) : std::string(",")) + "," +
             std::to_string(e.reads);
    case TagFormat::Text:
      break;
  }
  // "leave " is padded to the six letters of "arrive", so the tag column lines up.
  std::string line = IsoUtc(e.wallMs) + "  " + (e.leave ? "leave " : "arrive") + "  " + Printable(e.tag) + "  id " +
                     std::to_string(TagNumber(e.tag)) + "  first " + IsoUtc(e.firstWallMs);
  if (e.leave) line += "  last " + IsoUtc(e.lastWallMs) + "  dwell " + DwellSeconds(e) + " s";
  return line + "  reads " + std::to_string(e.reads);
}

}  // namespace kestrin::cli
