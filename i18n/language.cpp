/*
 * Applies a language. ChooseLanguage updates the shared state, stores it and then runs FormShow,
 * which walks kCaptionSteps and sets each control's caption from the catalogue. UiFontFamilies
 * supplies the matching list of fallback fonts.
 */
#include "i18n/language.h"

#include "i18n/catalogue.h"

namespace kestrin {

void FormShow(View& view, int languageIndex) {
  // Each caption is the row's bytes in the language's code page with the ASCII suffix appended, so
  // the suffix reads the same in every language.
  for (const CaptionStep& step : kCaptionSteps)
    view.setCaption(step.control, Msg(step.row, languageIndex) + step.suffix);
}

void ChooseLanguage(int languageIndex, SharedState& state, SettingsStore& store, View& view) {
  // at throws std::out_of_range for an index outside 0..2 before any state, setting or caption is
  // touched.
  const Language& language = kLanguages.at(static_cast<size_t>(languageIndex));
  state.LanguageIndex = language.index;
  state.LanguageFlag = language.flag;
  store.SaveLanguage(state);
  FormShow(view, state.LanguageIndex);
}

QStringList UiFontFamilies(int languageIndex) {
  // Liberation Sans has the metrics of the classic Windows sans faces; DejaVu
  // Sans is on nearly every Linux system.
  QStringList families{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                       QStringLiteral("DejaVu Sans")};
  // Any index other than 1 or 2 gets only the three Latin faces.
  switch (languageIndex) {
    case 1:
      families << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Sans CJK SC")
               << QStringLiteral("Source Han Sans SC") << QStringLiteral("WenQuanYi Zen Hei")
               << QStringLiteral("AR PL UMing CN");
      break;
    case 2:
      families << QStringLiteral("WenQuanYi Micro Hei") << QStringLiteral("Noto Sans CJK TC")
               << QStringLiteral("Source Han Sans TC") << QStringLiteral("WenQuanYi Zen Hei")
               << QStringLiteral("AR PL UMing TW");
      break;
    default:
      break;
  }
  return families;
}

}  // namespace kestrin
