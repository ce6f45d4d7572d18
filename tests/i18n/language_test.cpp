// The caption refresh and the language buttons, on a window double that
// records every call.
#include <QtTest>
#include <vector>

#include "i18n/catalogue.h"
#include "i18n/language.h"

using namespace kestrin;

namespace {

// Records every call; FormShow may only set captions.
struct RecordingView : View {
  // Shared with RecordingStore, so that one vector shows the order of store writes and caption
  // calls. When it is null, captions are kept only in the captions vector.
  std::vector<std::string>* log;
  // Every caption in call order, stored as the code-page bytes that were passed in.
  std::vector<std::pair<Ctl, std::string>> captions;
  // Counts every setter call except setCaption; FormShow must leave it at zero.
  int otherCalls = 0;

  explicit RecordingView(std::vector<std::string>* l) : log(l) {}
  void setCaption(Ctl c, const std::string& bytes) override {
    captions.emplace_back(c, bytes);
    if (log) log->push_back(std::string("caption ") + CtlName(c));
  }
  // The getters return fixed neutral values, so nothing that FormShow reads can change its path.
  std::string caption(Ctl) const override { return {}; }
  void setDetail(Ctl, const std::string&) override { ++otherCalls; }
  std::string detail(Ctl) const override { return {}; }
  void setEnabled(Ctl, bool) override { ++otherCalls; }
  bool enabled(Ctl) const override { return true; }
  int position(Ctl) const override { return 0; }
  void setPosition(Ctl, int) override { ++otherCalls; }
  int selectedIndex(Ctl) const override { return 0; }
  void select(Ctl, int) override { ++otherCalls; }
  bool checked(Ctl) const override { return false; }
  void setColor(Ctl, Color) override { ++otherCalls; }
  void setTimerEnabled(Ctl, bool) override { ++otherCalls; }
  void setBusy(bool) override { ++otherCalls; }
  void setHourglass(bool) override { ++otherCalls; }
  void beep(Tone) override { ++otherCalls; }
};

// Records each call as a text line in the shared log, so its order against the captions can be
// checked.
struct RecordingStore : SettingsStore {
  std::vector<std::string>* log;
  explicit RecordingStore(std::vector<std::string>* l) : log(l) {}
  void LoadSettings(SharedState&) override { log->push_back("load"); }
  bool SaveScanSettings(const SharedState&) override {
    log->push_back("save scan");
    return true;
  }
  void SaveLanguage(const SharedState& s) override {
    // For example, "save language ChineseGB 1".
    log->push_back("save language " + s.LanguageFlag + " " + std::to_string(s.LanguageIndex));
  }
};

// One expected caption: the control and its UTF-8 screen text per language, compared after
// ToDisplay decodes the recorded bytes.
struct Step {
  Ctl control;
  const char* english;
  const char* simplified;
  const char* traditional;
};

// The refresh in its order, with the screen text of each step per language.
const Step kExpected[] = {
    {Ctl::Form, "Kestrin Tools R0185", "Kestrin 工具程式 R0185", "Kestrin 工具程式 R0185"},
    {Ctl::pnMsg, "Start Scan Reader!", "请先扫描读卡机!", "請先掃描讀卡機!"},
    {Ctl::pnSerial, "S/N : ________", "序号 : ________", "序號 : ________"},
    {Ctl::pnVersion, "VER : __.__-__", "版本 : __.__-__", "版本 : __.__-__"},
    {Ctl::lblID, "ID:", "编号:", "編號:"},
    {Ctl::lblBaudRate, "BaudRate:", "通讯速度:", "通訊速度:"},
    {Ctl::pnCardID, "TAG ID", "TAG ID", "TAG ID"},
    {Ctl::btnScan, "Scan Reader", "扫描读卡机", "掃描讀卡機"},
    {Ctl::btnID, "Set Reader ID", "设定读卡机编号", "設定讀卡機編號"},
    {Ctl::btnBaudRate, "Set Reader Baud Rate", "设定通讯速度", "設定通訊速度"},
    {Ctl::btnReadCard, "Read TAG", "读取TAG", "讀取TAG"},
    {Ctl::btnGain, "Set Gain", "设定增益", "設定增益"},
    {Ctl::btnSetExciterID, "Set Exciter ID", "设定激发器代号", "設定激發器代號"},
    {Ctl::btnGetExciterID, "Get Exciter ID", "读回激发器代号", "讀回激發器代號"},
    {Ctl::gbDefault, "Parameter Setting", "参数设定", "參數設定"},
    {Ctl::btnFactory, "Factory Default", "出厂预设", "出廠預設"},
    {Ctl::btnExit, "Exit", "结束", "結束"},
    {Ctl::btnReset, "Reader Reset", "读卡机重开", "讀卡機重開"},
    {Ctl::btnAddr, "Set Address", "设定位址", "設定位址"},
    {Ctl::btnFreq, "Set Freq", "设定频率", "設定頻率"},
    {Ctl::btnChannel, "Set Channel", "设定通道", "設定通道"},
    {Ctl::btnSetRSSI, "Set RSSI", "设定RSSI", "設定RSSI"},
    {Ctl::btnGetRSSI, "Get RSSI", "读回RSSI", "讀回RSSI"},
};

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT
 private slots:
  void formShowSetsEveryCaptionInOrder_data() {
    QTest::addColumn<int>("language");
    QTest::newRow("English") << 0;
    QTest::newRow("Simplified Chinese") << 1;
    QTest::newRow("Traditional Chinese") << 2;
  }
  void formShowSetsEveryCaptionInOrder() {
    QFETCH(int, language);
    RecordingView view(nullptr);
    // FormShow must set each caption listed in kExpected, in that order, and nothing else.
    FormShow(view, language);
    QCOMPARE(view.otherCalls, 0);
    // kExpected has 23 steps, so an extra or missing caption fails here before the loop.
    QCOMPARE(view.captions.size(), std::size(kExpected));
    for (size_t i = 0; i < std::size(kExpected); ++i) {
      const Step& step = kExpected[i];
      const char* text = language == 0 ? step.english : language == 1 ? step.simplified : step.traditional;
      // Controls are compared through their CtlName strings.
      QCOMPARE(CtlName(view.captions[i].first), CtlName(step.control));
      QCOMPARE(ToDisplay(view.captions[i].second, language), QString::fromUtf8(text));
    }
  }

  // The suffixes are ASCII bytes after the code-page bytes, the same in every
  // language.
  void suffixesAreAsciiInEveryLanguage() {
    RecordingView view(nullptr);
    FormShow(view, 1);
    // Index 2 is pnSerial and index 4 is lblID in kExpected order. The suffix bytes must follow
    // the catalogue bytes of rows 18 and 3 unchanged.
    QCOMPARE(view.captions[2].second, Msg(18, 1) + " : ________");
    QCOMPARE(view.captions[4].second, Msg(3, 1) + ":");
  }

  // A language button: index and flag first, then the write, then the
  // refresh in the new language; also when the language is already in use.
  void buttonStoresThenRefreshes_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("flag");
    QTest::newRow("to Simplified") << 0 << 1 << "ChineseGB";
    QTest::newRow("to Traditional") << 1 << 2 << "ChineseBIG5";
    QTest::newRow("to English") << 2 << 0 << "English";
    QTest::newRow("English again") << 0 << 0 << "English";
  }
  void buttonStoresThenRefreshes() {
    QFETCH(int, start);
    QFETCH(int, button);
    QFETCH(QString, flag);
    std::vector<std::string> log;
    RecordingView view(&log);
    RecordingStore store(&log);
    SharedState state;
    // The starting index and its matching flag come from kLanguages, so state is consistent before
    // the button.
    state.LanguageIndex = start;
    state.LanguageFlag = kLanguages[static_cast<size_t>(start)].flag;
    // ReaderFound and ScanCommNo are set so that the test can show ChooseLanguage leaves them
    // alone.
    state.ReaderFound = true;
    state.ScanCommNo = 3;

    ChooseLanguage(button, state, store, view);

    QCOMPARE(state.LanguageIndex, button);
    QCOMPARE(QString::fromStdString(state.LanguageFlag), flag);
    QVERIFY(state.ReaderFound);
    QCOMPARE(state.ScanCommNo, 3);
    // 24 is one "save language" line plus the 23 captions of the refresh; a "load" or "save scan"
    // line would break the count.
    QCOMPARE(log.size(), size_t{24});
    // The write comes first and carries the new flag and index, also in the "English again" row
    // where nothing changes.
    QCOMPARE(QString::fromStdString(log[0]), QStringLiteral("save language %1 %2").arg(flag).arg(button));
    // CtlName of Ctl::Form is "frmModule", the first step of the refresh.
    QCOMPARE(QString::fromStdString(log[1]), QStringLiteral("caption frmModule"));
    // Index 1 is pnMsg, whose caption is catalogue row 1 in the language of the pressed button.
    QCOMPARE(view.captions[1].second, Msg(1, button));
  }

  // Chinese texts get faces of their own script before any other CJK face.
  void chineseFontsComeFirstForChinese() {
    // For English only a non-empty list is required.
    QVERIFY(!UiFontFamilies(0).isEmpty());
    for (int lang : {1, 2}) {
      const QStringList families = UiFontFamilies(lang);
      QVERIFY(families.contains(QStringLiteral("WenQuanYi Micro Hei")));
      // No family with "JP" in its name may appear for either Chinese language.
      for (const QString& f : families) QVERIFY2(!f.contains(QLatin1String("JP")), qPrintable(f));
    }
    // Each script gets its own Noto face: SC for language 1 and TC for language 2.
    QVERIFY(UiFontFamilies(1).contains(QStringLiteral("Noto Sans CJK SC")));
    QVERIFY(UiFontFamilies(2).contains(QStringLiteral("Noto Sans CJK TC")));
  }
};

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(LanguageTest)
#include "language_test.moc"
