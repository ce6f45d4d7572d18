/*
 * Checks bytes for UTF-8 and makes text printable. Both functions use one strict decoder, so they
 * agree on what counts as valid. Valid text is rebuilt code point by code point; any invalid input
 * goes to Printable whole.
 */
#include "app/printable_text.h"

#include <QStringDecoder>
#include <cstdio>
#include <optional>

namespace kestrin::app {

namespace {

// The text, or nothing when the bytes are not UTF-8.
std::optional<QString> DecodeUtf8(std::string_view bytes) {
  // Stateless keeps no state between calls, so an incomplete sequence at the end counts as an
  // error.
  QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decode.hasError()) return std::nullopt;
  return text;
}

}  // namespace

bool IsUtf8(std::string_view bytes) { return DecodeUtf8(bytes).has_value(); }

std::string PrintableText(std::string_view utf8) {
  const std::optional<QString> decoded = DecodeUtf8(utf8);
  if (!decoded) return Printable(utf8);
  const QString& text = *decoded;
  std::string out;
  for (const char32_t c : text.toStdU32String()) {
    const QChar::Category category = QChar::category(c);
    // ASCII, controls included, goes through Printable one character at a time, so it is escaped
    // as byte text is.
    if (c < 0x80) {
      out += Printable(std::string(1, static_cast<char>(c)));
    } else if (category == QChar::Other_Control || category == QChar::Other_Format ||
               category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%04X}", static_cast<unsigned>(c));
      out += buf;
    } else {
      // Any other code point is written back as its UTF-8 unchanged.
      out += QString::fromUcs4(&c, 1).toStdString();
    }
  }
  return out;
}

}  // namespace kestrin::app
