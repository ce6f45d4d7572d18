/*
 * Builds, once, a table of every message in three languages: the English text as written, and the
 * simplified and traditional Chinese texts converted from UTF-8 into GB2312 and Big5 bytes. Msg
 * looks a message up by row and by language index 0, 1 or 2. ToDisplay and FromDisplay convert
 * between those code-page bytes and screen text. A Chinese text that cannot be encoded aborts the
 * program when the table is first built.
 */
#include "i18n/catalogue.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <cstdio>
#include <cstdlib>

namespace kestrin {
namespace {

// The texts in UTF-8; the Chinese columns are encoded into their code pages
// when the catalogue is built.
struct SourceRow {
  const char* english;
  const char* simplified;
  const char* traditional;
};

// Msg takes a row number, so each row's position is its meaning: adding or removing a row shifts
// every later message, and kMessageRows must change with it.
constexpr SourceRow kRows[kMessageRows] = {
    {"Kestrin Tools R0185", "Kestrin 工具程式 R0185", "Kestrin 工具程式 R0185"},  // 0
    {"Start Scan Reader!", "请先扫描读卡机!", "請先掃描讀卡機!"},  // 1
    {"Cancel Read TAG", "取消读TAG", "取消讀TAG"},  // 2
    {"ID", "编号", "編號"},  // 3
    {"BaudRate", "通讯速度", "通訊速度"},  // 4
    {"Set Reader Baud Rate", "设定通讯速度", "設定通訊速度"},  // 5
    {"Read TAG", "读取TAG", "讀取TAG"},  // 6
    {"Factory Default", "出厂预设", "出廠預設"},  // 7
    {"Factory Test", "出厂测试", "出廠測試"},  // 8
    {"Parameter Setting", "参数设定", "參數設定"},  // 9
    {"Access PIN", "通关密码", "通關密碼"},  // 10
    {"Default", "预设", "預設"},  // 11
    {"S/N Set", "序号设定", "序號設定"},  // 12
    {"Exit", "结束", "結束"},  // 13
    {"TAG ID", "TAG ID", "TAG ID"},  // 14
    {"Open COM", "开启串口", "開啟串口"},  // 15
    {"Error", "错误", "錯誤"},  // 16
    {"Scan Reader", "扫描读卡机", "掃描讀卡機"},  // 17
    {"S/N", "序号", "序號"},  // 18
    {"No", "流水号", "流水號"},  // 19
    {"VER", "版本", "版本"},  // 20
    {"Scan COM", "扫描串口", "掃描串口"},  // 21
    {"Get Reader Info Ok. (COM", "读取读卡机资讯完成. (串口", "讀取讀卡機資訊完成. (串口"},  // 22
    {"Get Reader Info Error. (COM", "读取读卡机资讯错误. (串口", "讀取讀卡機資訊錯誤. (串口"},  // 23
    {"Reader Not Find", "读卡机没有连线", "讀卡機沒有連線"},  // 24
    {"Set Reader ID", "设定读卡机编号", "設定讀卡機編號"},  // 25
    {"Set Reader ID Ok", "设定读卡机编号完成", "設定讀卡機編號完成"},  // 26
    {"Set Reader ID Error", "设定读卡机编号错误", "設定讀卡機編號錯誤"},  // 27
    {"Set Reader No", "设定读卡机流水号", "設定讀卡機流水號"},  // 28
    {"Set Reader No Ok", "设定读卡机流水号完成", "設定讀卡機流水號完成"},  // 29
    {"Set Reader No Error", "设定读卡机流水号错误", "設定讀卡機流水號錯誤"},  // 30
    {"Set Reader BaudRate", "设定读卡机通讯速度", "設定讀卡機通訊速度"},  // 31
    {"Set Reader BaudRate Ok", "设定读卡机通讯速度完成", "設定讀卡機通訊速度完成"},  // 32
    {"Set Reader BaudRate Error", "设定读卡机通讯速度错误", "設定讀卡機通訊速度錯誤"},  // 33
    {"Set Reader Mode", "设定读卡机模式", "設定讀卡機模式"},  // 34
    {"Set Reader Mode Ok", "设定读卡机模式完成", "設定讀卡機模式完成"},  // 35
    {"Set Reader Mode Error", "设定读卡机模式错误", "設定讀卡機模式錯誤"},  // 36
    {"Set Default", "设定预设模式", "設定預設模式"},  // 37
    {"Set Default Ok", "设定预设模式完成", "設定預設模式完成"},  // 38
    {"Set Default Error", "设定预设模式错误", "設定預設模式錯誤"},  // 39
    {"Set Factory Test", "设定出厂测试模式", "設定出廠測試模式"},  // 40
    {"Set Factory Test Ok", "设定出厂测试模式完成", "設定出廠測試模式完成"},  // 41
    {"Set Factory Test Error", "设定出厂测试模式错误", "設定出廠測試模式錯誤"},  // 42
    {"Set Exciter ID", "设定激发器代号", "設定激發器代號"},  // 43
    {"Set Exciter ID Ok", "设定激发器代号完成", "設定激發器代號完成"},  // 44
    {"Set Exciter ID Error", "设定激发器代号错误", "設定激發器代號錯誤"},  // 45
    {"Get Exciter ID", "读回激发器代号", "讀回激發器代號"},  // 46
    {"Get Exciter ID Ok", "读回激发器代号完成", "讀回激發器代號完成"},  // 47
    {"Get Exciter ID Error", "读回激发器代号错误", "讀回激發器代號錯誤"},  // 48
    {"Test Command", "指令测试", "指令測試"},  // 49
    {"Test Command Ok", "指令测试完成", "指令測試完成"},  // 50
    {"Test Command Error", "指令测试错误", "指令測試錯誤"},  // 51
    {"Set Gain", "设定增益", "設定增益"},  // 52
    {"Set Gain Ok", "设定增益完成", "設定增益完成"},  // 53
    {"Set Gain Error", "设定增益错误", "設定增益錯誤"},  // 54
    {"Set Address", "设定位址", "設定位址"},  // 55
    {"Set Address Ok", "设定位址完成", "設定位址完成"},  // 56
    {"Set Address Error", "设定位址错误", "設定位址錯誤"},  // 57
    {"Set Freq", "设定频率", "設定頻率"},  // 58
    {"Set Freq Ok", "设定频率完成", "設定頻率完成"},  // 59
    {"Set Freq Error", "设定频率错误", "設定頻率錯誤"},  // 60
    {"Set Channel", "设定通道", "設定通道"},  // 61
    {"Set Channel Ok", "设定通道完成", "設定通道完成"},  // 62
    {"Set Channel Error", "设定通道错误", "設定通道錯誤"},  // 63
    {"Reader Reset", "读卡机重开", "讀卡機重開"},  // 64
    {"Reader Reset Ok", "读卡机重开完成", "讀卡機重開完成"},  // 65
    {"TReader Reset Error", "读卡机重开错误", "讀卡機重開錯誤"},  // 66
    {"Set RSSI", "设定RSSI", "設定RSSI"},  // 67
    {"Set RSSI Ok", "设定RSSI完成", "設定RSSI完成"},  // 68
    {"Set RSSI Error", "设定RSSI错误", "設定RSSI錯誤"},  // 69
    {"Get RSSI", "读回RSSI", "讀回RSSI"},  // 70
    {"Get RSSI Ok", "读回RSSI完成", "讀回RSSI完成"},  // 71
    {"Get RSSI Error", "读回RSSI错误", "讀回RSSI錯誤"},  // 72
    {"Set Reader Mode", "设定读卡机模式", "設定讀卡機模式"},  // 73
    {"Set Reader Mode Ok", "设定读卡机模式完成", "設定讀卡機模式完成"},  // 74
    {"Set Reader Mode Error", "设定读卡机模式错误", "設定讀卡機模式錯誤"},  // 75
};

// Language 1 is GB2312; any other value, which here is only ever 2, is Big5.
const char* CodecName(int lang) { return lang == 1 ? "GB2312" : "Big5"; }

// Prints which codec and row failed, then aborts.
[[noreturn]] void Fail(const char* what, int row) {
  std::fprintf(stderr, "kestrin: cannot build the message catalogue (%s, row %d)\n", what, row);
  std::abort();
}

// Uses a fresh encoder for each text, so one row's error flag never carries into the next. isValid
// is false when Qt has no converter for the name, and hasError is set when a character has no code
// in that page.
std::string Encode(const char* utf8, int lang, int row) {
  QStringEncoder enc(CodecName(lang));
  if (!enc.isValid()) Fail(CodecName(lang), row);
  const QByteArray bytes = enc.encode(QString::fromUtf8(utf8));
  if (enc.hasError()) Fail(CodecName(lang), row);
  return bytes.toStdString();
}

// Column 0 takes the English text as is, and columns 1 and 2 hold encoded bytes, so every caption
// is in its own language's code page.
MessageCatalogue Build() {
  MessageCatalogue table;
  for (int r = 0; r < kMessageRows; ++r) {
    table[r][0] = kRows[r].english;
    table[r][1] = Encode(kRows[r].simplified, 1, r);
    table[r][2] = Encode(kRows[r].traditional, 2, r);
  }
  return table;
}

}  // namespace

// Builds the table on the first call through a static local, whose initialisation C++ makes
// thread-safe; later calls return the same table.
const MessageCatalogue& MessageTable() {
  static const MessageCatalogue table = Build();
  return table;
}

// Nothing checks the indices: row must be below kMessageRows and lang within 0 to 2.
const std::string& Msg(int row, int lang) { return MessageTable()[row][lang]; }

// Reads language 0 bytes as Latin-1, one character per byte, so English text always decodes.
QString ToDisplay(const std::string& bytes, int lang) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (lang != 1 && lang != 2) return QString::fromLatin1(view);
  QStringDecoder dec(CodecName(lang));
  QString text = dec.decode(view);
  // ICU marks a byte it cannot decode with the ASCII substitute character.
  if (text.contains(QChar(0x1a)) && !view.contains('\x1a')) text.replace(QChar(0x1a), QChar::ReplacementCharacter);
  return text;
}

std::string FromDisplay(const QString& text, int lang) {
  // Turns language 0 text into one byte per character through Latin-1, where a character beyond it
  // becomes '?'. Languages 1 and 2 use the same codec names as the catalogue.
  if (lang != 1 && lang != 2) return text.toLatin1().toStdString();
  QStringEncoder enc(CodecName(lang));
  return QByteArray(enc.encode(text)).toStdString();
}

}  // namespace kestrin
