#include "cli/tag_record.h"

#include <QJsonDocument>

#include "text/text.h"
#include "i18n/catalogue.h"
#include "link/frame.h"
#include "radio/radio_ops.h"

namespace kestrin::cli {

namespace {

constexpr int kTagIdRow = 14;

}  // namespace

TagRead TagRecorder::record(const std::string& tag) {
  ++reads_;
  return {WallMsNow(), port_, tag, ++counts_[tag]};
}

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
      return IsoUtc(read.wallMs) + "," + (read.port ? std::to_string(*read.port) : std::string()) + "," + CsvField(Printable(read.tag)) + "," +
             std::to_string(TagNumber(read.tag)) + "," + std::to_string(read.count);
    case TagFormat::Text:
      break;
  }
  return IsoUtc(read.wallMs) + "  " + Printable(radio::TagCaption(Msg(kTagIdRow, 0), read.tag));
}

}  // namespace kestrin::cli
