#include "cli/text.h"

#include <QStringDecoder>
#include <cstdio>

namespace kestrin::cli {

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

}  // namespace kestrin::cli
