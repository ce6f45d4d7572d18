// Language selection and the caption refresh.
//
// FormShow sets every language-dependent caption of the main window from the
// catalogue, in a fixed order of 23 steps; it runs when the window is first
// shown and again after each language button. It talks to the window only
// through View, so it runs the same on the Qt window and on a test double.
#pragma once

#include <QStringList>
#include <array>
#include <string>

#include "core/settings_store.h"
#include "core/state.h"
#include "core/view.h"

namespace kestrin {

// One step of the caption refresh: the control gets the row's text in the
// current language followed by the (ASCII) suffix.
struct CaptionStep {
  Ctl control;
  int row;
  const char* suffix;
};

inline constexpr std::array<CaptionStep, 23> kCaptionSteps = {{
    {Ctl::Form, 0, ""},
    {Ctl::pnMsg, 1, ""},
    {Ctl::pnSerial, 18, " : ________"},
    {Ctl::pnVersion, 20, " : __.__-__"},
    {Ctl::lblID, 3, ":"},
    {Ctl::lblBaudRate, 4, ":"},
    {Ctl::pnCardID, 14, ""},
    {Ctl::btnScan, 17, ""},
    {Ctl::btnID, 25, ""},
    {Ctl::btnBaudRate, 5, ""},
    {Ctl::btnReadCard, 6, ""},
    {Ctl::btnGain, 52, ""},
    {Ctl::btnSetExciterID, 43, ""},
    {Ctl::btnGetExciterID, 46, ""},
    {Ctl::gbDefault, 9, ""},
    {Ctl::btnFactory, 7, ""},
    {Ctl::btnExit, 13, ""},
    {Ctl::btnReset, 64, ""},
    {Ctl::btnAddr, 55, ""},
    {Ctl::btnFreq, 58, ""},
    {Ctl::btnChannel, 61, ""},
    {Ctl::btnSetRSSI, 67, ""},
    {Ctl::btnGetRSSI, 70, ""},
}};

// The three languages: LanguageIndex and the stored LanguageFlag.
struct Language {
  int index;
  const char* flag;
};
inline constexpr std::array<Language, 3> kLanguages = {{
    {0, "English"},
    {1, "ChineseGB"},
    {2, "ChineseBIG5"},
}};

// The caption refresh in language `languageIndex` (0, 1 or 2). Sets captions
// only: no state, lamp, timer, enabled state or scroll position changes.
void FormShow(View& view, int languageIndex);

// A language button (btnEng 0, btnGB 1, btnBIG5 2): sets LanguageIndex and
// LanguageFlag, stores the language, then refreshes the captions. Always all
// four steps, also when the language is the one in use.
void ChooseLanguage(int languageIndex, SharedState& state, SettingsStore& store, View& view);

// Font families for the window's texts in a language, in order of preference:
// a sans face for Latin text first, then Chinese faces of the language's own
// glyph standard (mainland for 1, Taiwan for 2), so that Chinese text never
// falls back to a Japanese face.
QStringList UiFontFamilies(int languageIndex);

}  // namespace kestrin
