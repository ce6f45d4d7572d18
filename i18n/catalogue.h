// The message catalogue: 76 rows of one text in three languages.
//
// Column 0 is English (ASCII), column 1 Simplified Chinese as GB2312 bytes,
// column 2 Traditional Chinese as Big5 bytes. Code that shows a text names the
// row and takes the column of the current LanguageIndex at the moment of use;
// the bytes go to the window as they are and are turned into screen text only
// where they are displayed (ToDisplay).
#pragma once

#include <QString>
#include <array>
#include <string>

namespace kestrin {

inline constexpr int kMessageRows = 76;
inline constexpr int kLanguageCount = 3;

using MessageRow = std::array<std::string, kLanguageCount>;
using MessageCatalogue = std::array<MessageRow, kMessageRows>;

// The catalogue, built on first use (the program builds it before the window).
const MessageCatalogue& MessageTable();

// Text of row `row` (0..75) in column `lang` (0..2).
const std::string& Msg(int row, int lang);

// Screen text of bytes in the code page of language `lang`: ASCII/Latin-1 for
// 0, GB2312 for 1, Big5 for 2. Bytes outside the code page become U+FFFD; a
// lead byte cut off at the end is dropped.
QString ToDisplay(const std::string& bytes, int lang);

// The reverse of ToDisplay, for texts made on screen or in tests.
std::string FromDisplay(const QString& text, int lang);

}  // namespace kestrin
