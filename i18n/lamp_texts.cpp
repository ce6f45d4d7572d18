/*
 * Picks the screen-reader description of a lamp state from two fixed four-row tables, one per
 * lamp, whose rows follow the LampState order Yellow, Red, White, Blinking.
 */
#include "i18n/lamp_texts.h"

#include <array>

namespace kestrin {
namespace {

struct Texts {
  std::array<const char*, 3> byLanguage;  // English, Simplified, Traditional
};

// Communication lamp: yellow, red, white, blinking.
constexpr std::array<Texts, 4> kComm = {{
    {{"yellow — the reader answered", "黄色：读写器已应答", "黃色：讀寫器已應答"}},
    {{"red — error, or no reader found", "红色：错误或未找到读写器", "紅色：錯誤或未找到讀寫器"}},
    {{"white — idle", "白色：空闲", "白色：閒置"}},
    {{"blinking — busy", "闪烁：忙", "閃爍：忙碌中"}},
}};
// Tag lamp: yellow, red, white, blinking.
constexpr std::array<Texts, 4> kCard = {{
    {{"yellow — a tag was just read", "黄色：刚读到标签", "黃色：剛讀到標籤"}},
    {{"red — error", "红色：错误", "紅色：錯誤"}},
    {{"white — no tag read", "白色：未读到标签", "白色：未讀到標籤"}},
    {{"blinking — busy", "闪烁：忙", "閃爍：忙碌中"}},
}};

}  // namespace

QString LampDescription(bool tagLamp, LampState state, int languageIndex) {
  const auto& table = tagLamp ? kCard : kComm;
  // Languages outside 0..2 fall back to English. The texts are UTF-8 literals read with fromUtf8,
  // not code-page bytes.
  const int lang = languageIndex >= 0 && languageIndex <= 2 ? languageIndex : 0;
  return QString::fromUtf8(table[static_cast<size_t>(state)].byLanguage[static_cast<size_t>(lang)]);
}

}  // namespace kestrin
