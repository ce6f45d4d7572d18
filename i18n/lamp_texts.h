// What the two lamps and their states are called, for screen readers, in the
// three languages (UTF-8; every text encodes in its language's code page).
#pragma once

#include <QString>

namespace kestrin {

enum class LampState { Yellow, Red, White, Blinking };

// The communication lamp (shComm) or the tag lamp (shCard) in a state, e.g.
// "yellow — the reader answered".
QString LampDescription(bool tagLamp, LampState state, int languageIndex);

}  // namespace kestrin
