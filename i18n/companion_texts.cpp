/*
 * Builds the companion-window texts once from the UTF-8 rows of kRows. English stays UTF-8, and
 * each Chinese text is encoded with Qt's GB2312 and Big5 encoders into the stored bytes.
 * CompanionTable keeps the result in a function-local static, so the first call pays for Build,
 * and any failure there stops the program before a text is shown. Text looks a row up by its Tx
 * value and turns the stored bytes back into screen text, through ToDisplay for the Chinese
 * columns. TextUtf8 gives the same text as UTF-8.
 */
#include "i18n/companion_texts.h"

#include <QStringEncoder>
#include <cstdio>
#include <cstdlib>

#include "i18n/catalogue.h"

namespace kestrin {
namespace {

// One source row: the Tx it belongs to and its three texts as UTF-8 literals. The id is used only
// to check that the row stands at index id.
struct SourceRow {
  Tx id;
  const char* english;
  const char* simplified;
  const char* traditional;
};

// In the order of Tx; the builder checks that every entry stands in its place.
constexpr SourceRow kRows[] = {
    {Tx::MenuTagList, "Tag list", "标签列表", "標籤列表"},
    {Tx::MenuTraffic, "Traffic monitor", "通讯监视", "通訊監視"},
    {Tx::MenuPorts, "Port list", "串口列表", "串口列表"},
    {Tx::TagPanelTip, "F2 or a right-click on the window opens the tag list",
     "按 F2 或在视窗上按右键开启标签列表", "按 F2 或在視窗上按右鍵開啟標籤列表"},

    {Tx::TagTitle, "Tag list (%1 tags)", "标签列表 (%1 个标签)", "標籤列表 (%1 個標籤)"},
    {Tx::TagTitleDropped, "Tag list (%1 tags, %2 dropped)", "标签列表 (%1 个标签, 已舍弃 %2 个)",
     "標籤列表 (%1 個標籤, 已捨棄 %2 個)"},
    {Tx::ColTag, "Tag", "标签", "標籤"},
    {Tx::ColDecimal, "Decimal", "十进位", "十進位"},
    {Tx::ColReads, "Reads", "读取次数", "讀取次數"},
    {Tx::ColFirstSeen, "First seen", "首次读取", "首次讀取"},
    {Tx::ColLastSeen, "Last seen", "最后读取", "最後讀取"},
    {Tx::ColRate, "Reads/s (10 s)", "每秒次数 (10 秒)", "每秒次數 (10 秒)"},
    {Tx::ColVisitState, "State", "状态", "狀態"},
    {Tx::ColDwell, "Dwell", "停留时间", "停留時間"},
    {Tx::Present, "present", "在场", "在場"},
    {Tx::Gone, "gone", "已离开", "已離開"},
    {Tx::Clear, "Clear", "清除", "清除"},
    {Tx::ExportCsv, "Export CSV...", "汇出 CSV...", "匯出 CSV..."},
    {Tx::Copy, "Copy", "复制", "複製"},
    {Tx::TagTableName, "Tags read", "已读取的标签", "已讀取的標籤"},
    {Tx::ConfirmReplace, "%1 already exists. Replace it?", "%1 已存在。要取代吗?", "%1 已存在。要取代嗎?"},
    {Tx::WriteFailed, "Could not write %1: %2", "无法写入 %1: %2", "無法寫入 %1: %2"},
    {Tx::NotAFile, "neither a file nor a device", "不是档案也不是装置", "不是檔案也不是裝置"},

    {Tx::TrafficTitle, "Traffic monitor (%1 rows)", "通讯监视 (%1 行)", "通訊監視 (%1 列)"},
    {Tx::Paused, "paused", "已暂停", "已暫停"},
    {Tx::ColTime, "Time", "时间", "時間"},
    {Tx::ColPort, "Port", "串口", "串口"},
    {Tx::ColSentHex, "Sent (hex)", "送出 (十六进位)", "送出 (十六進位)"},
    {Tx::ColSentText, "Sent (text)", "送出 (文字)", "送出 (文字)"},
    {Tx::ColReplyHex, "Reply (hex)", "回应 (十六进位)", "回應 (十六進位)"},
    {Tx::ColReplyText, "Reply (text)", "回应 (文字)", "回應 (文字)"},
    {Tx::ColOutcome, "Outcome", "结果", "結果"},
    {Tx::ColDuration, "ms", "毫秒", "毫秒"},
    {Tx::Pause, "Pause", "暂停", "暫停"},
    {Tx::Resume, "Resume", "继续", "繼續"},
    {Tx::SaveAs, "Save as...", "另存为...", "另存為..."},
    {Tx::HidePolls, "Hide tag polls", "隐藏TAG轮询", "隱藏TAG輪詢"},
    {Tx::OutcomeOk, "answered, verified", "已回应, 校验正确", "已回應, 檢查碼正確"},
    {Tx::OutcomeTimeout, "time-out", "逾时", "逾時"},
    {Tx::OutcomeChecksum, "checksum wrong", "校验码错误", "檢查碼錯誤"},
    {Tx::OutcomeIncomplete, "incomplete", "回应不完整", "回應不完整"},
    {Tx::OutcomeNotSent, "not sent", "未送出", "未送出"},
    {Tx::OutcomeLost, "port lost", "串口中断", "串口中斷"},
    {Tx::Opened, "opened", "已开启", "已開啟"},
    {Tx::OpenFailed, "did not open: %1", "无法开启: %1", "無法開啟: %1"},
    {Tx::NoDevice, "no device for this port number", "此串口号码没有对应的装置", "此串口號碼沒有對應的裝置"},
    {Tx::Closed, "closed", "已关闭", "已關閉"},
    {Tx::ClosedLost, "closed after the port was lost", "串口中断后关闭", "串口中斷後關閉"},
    {Tx::TrafficTableName, "Exchanges", "通讯记录", "通訊記錄"},

    {Tx::PortsTitle, "Port list (%1 ports)", "串口列表 (%1 个串口)", "串口列表 (%1 個串口)"},
    {Tx::ColDevice, "Device", "装置", "裝置"},
    {Tx::ColById, "By-id name", "by-id 名称", "by-id 名稱"},
    {Tx::ColDescription, "Description", "描述", "描述"},
    {Tx::ColManufacturer, "Manufacturer", "制造商", "製造商"},
    {Tx::ColUsbId, "USB ID", "USB ID", "USB ID"},
    {Tx::ColSerial, "Serial number", "序号", "序號"},
    {Tx::ColState, "State", "状态", "狀態"},
    {Tx::ColReader, "Reader", "读卡机", "讀卡機"},
    {Tx::StateFree, "free", "可用", "可用"},
    {Tx::StateBusy, "busy", "使用中", "使用中"},
    {Tx::StateDenied, "permission denied: add your user to the dialout group",
     "权限不足: 请将使用者加入 dialout 群组", "權限不足: 請將使用者加入 dialout 群組"},
    {Tx::StateMissing, "missing", "不存在", "不存在"},
    {Tx::StateUnknown, "unknown", "未知", "未知"},
    {Tx::StateNotSerial, "not a serial port", "不是串口", "不是串口"},
    {Tx::ReaderHere, "last scan found the reader here", "上次扫描在此找到读卡机", "上次掃描在此找到讀卡機"},
    {Tx::Refresh, "Refresh", "重新整理", "重新整理"},
    {Tx::PortTableName, "Serial ports", "串口", "串口"},

    {Tx::FailNotMapped, "%1: no device for this port number (see the [Ports] group of the settings file)",
     "%1: 此串口号码没有对应的装置 (请看设定档的 [Ports] 群组)",
     "%1: 此串口號碼沒有對應的裝置 (請看設定檔的 [Ports] 群組)"},
    {Tx::FailNotMappedWhy, "%1: no device for this port number — %2", "%1: 此串口号码没有对应的装置 - %2",
     "%1: 此串口號碼沒有對應的裝置 - %2"},
    {Tx::FailMissing, "%1: no such device — is the adapter plugged in?", "%1: 没有此装置 - 转接器是否已插上?",
     "%1: 沒有此裝置 - 轉接器是否已插上?"},
    {Tx::FailBusy, "%1: busy — another program holds the port", "%1: 使用中 - 另一个程式占用此串口",
     "%1: 使用中 - 另一個程式佔用此串口"},
    {Tx::FailInUse, "%1: tag reading holds the port", "%1: 读取TAG中, 串口已被占用",
     "%1: 讀取TAG中, 串口已被佔用"},
    {Tx::FailPermission,
     "%1: permission denied — add your user to the dialout group (sudo usermod -aG dialout $USER) and log in "
     "again",
     "%1: 权限不足 - 请将使用者加入 dialout 群组 (sudo usermod -aG dialout $USER) 并重新登入",
     "%1: 權限不足 - 請將使用者加入 dialout 群組 (sudo usermod -aG dialout $USER) 並重新登入"},
    {Tx::FailOther, "%1: %2", "%1: %2", "%1: %2"},
    {Tx::FailCannotOpen, "cannot be opened", "无法开启", "無法開啟"},
    {Tx::FailNulInPath, "%1: the device path holds a NUL byte (see the [Ports] group of the settings file)",
     "%1: 装置路径含有 NUL 字元 (请看设定档的 [Ports] 群组)", "%1: 裝置路徑含有 NUL 字元 (請看設定檔的 [Ports] 群組)"},
    {Tx::PortLostReading, "%1: the port was lost; trying to open it again every second",
     "%1: 串口中断; 每秒重新开启一次", "%1: 串口中斷; 每秒重新開啟一次"},
    {Tx::PortLostGone, "%1: the port was lost and did not come back", "%1: 串口中断, 没有恢复",
     "%1: 串口中斷, 沒有恢復"},
    {Tx::PortWentAway, "%1: the port went away during the operation", "%1: 操作期间串口中断",
     "%1: 操作期間串口中斷"},
};
// Catches a missing or extra row at compile time; only Build checks the order, at run time.
static_assert(std::size(kRows) == kCompanionTexts, "one row for every text");

// Every build failure is fatal. It prints the step (an encoder name or "order") and the row index
// on stderr, then aborts, so the table is never returned half built.
[[noreturn]] void Fail(const char* codec, int row) {
  std::fprintf(stderr, "kestrin: cannot build the companion texts (%s, row %d)\n", codec, row);
  std::abort();
}

// An unknown encoder name (isValid false) and a character the code page cannot hold (hasError)
// both end in Fail, so a text with a character outside its code page never reaches the table.
std::string Encode(const char* utf8, const char* codec, int row) {
  QStringEncoder enc(codec);
  const QByteArray bytes = enc.encode(QString::fromUtf8(utf8));
  if (!enc.isValid() || enc.hasError()) Fail(codec, row);
  return bytes.toStdString();
}

std::array<CompanionRow, kCompanionTexts> Build() {
  std::array<CompanionRow, kCompanionTexts> table;
  for (int r = 0; r < kCompanionTexts; ++r) {
    // The row at index r must carry Tx value r. If two rows were swapped, the check fails at the
    // first of them instead of letting Text show the wrong caption.
    if (static_cast<int>(kRows[r].id) != r) Fail("order", r);
    table[r][0] = kRows[r].english;
    // Column 1 is GB2312 and column 2 is Big5, the code pages ToDisplay reads for languages 1 and
    // 2.
    table[r][1] = Encode(kRows[r].simplified, "GB2312", r);
    table[r][2] = Encode(kRows[r].traditional, "Big5", r);
  }
  return table;
}

}  // namespace

const std::array<CompanionRow, kCompanionTexts>& CompanionTable() {
  // C++ initialises a function-local static once, on the first call, even with concurrent callers;
  // later calls return the same table.
  static const std::array<CompanionRow, kCompanionTexts> table = Build();
  return table;
}

QString Text(Tx t, int lang) {
  // Any language other than 1 or 2, negative values included, falls back to English, so the column
  // index is always 0, 1 or 2.
  if (lang != 1 && lang != 2) lang = 0;
  const std::string& bytes = CompanionTable()[static_cast<size_t>(t)][static_cast<size_t>(lang)];
  // English is stored as UTF-8 and read with fromStdString, which reads UTF-8. The Chinese columns
  // hold code-page bytes and go through ToDisplay with their language. The ASCII "%1" markers come
  // out unchanged on both paths, so callers apply arg afterwards.
  return lang == 0 ? QString::fromStdString(bytes) : ToDisplay(bytes, lang);
}

// Goes through QString, so GB2312 or Big5 bytes come back as UTF-8.
std::string TextUtf8(Tx t, int lang) { return Text(t, lang).toStdString(); }

}  // namespace kestrin
