/*
 * Builds the words tag reading shows: a tag caption with the ID as ten zero-padded decimal digits
 * followed by its hexadecimal text, and localized COMn port notes.
 */
#include "radio/reading_words.h"

#include <cstdio>

#include "link/frame.h"

namespace kestrin::radio {

std::string TagCaption(const std::string& rowText, const std::string& idChars) {
  char number[32];
  std::snprintf(number, sizeof number, " : %010d  ", link::HexToInt(idChars));
  return rowText + number + idChars + "(H)";
}

std::string PortNote(int port, Tx text, int lang) {
  return Text(text, lang).arg(QStringLiteral("COM%1").arg(port)).toStdString();
}

}  // namespace kestrin::radio
