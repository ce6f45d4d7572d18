#include "cli/text.h"

#include <QDateTime>
#include <QStringDecoder>
#include <cstdio>

namespace kestrin::cli {

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b == '\\') {
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += ch;
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

std::string PrintableText(std::string_view utf8) {
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  if (decode.hasError()) return Printable(utf8);
  std::string out;
  for (const char32_t c : text.toStdU32String()) {
    const QChar::Category category = QChar::category(c);
    if (c < 0x80) {
      out += Printable(std::string(1, static_cast<char>(c)));
    } else if (category == QChar::Other_Control || category == QChar::Other_Format ||
               category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += QString::fromUcs4(&c, 1).toStdString();
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(ch));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

std::string IsoUtc(int64_t wallMs) {
  return QDateTime::fromMSecsSinceEpoch(wallMs, Qt::UTC)
      .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
      .toStdString();
}

int64_t WallMsNow() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace kestrin::cli
