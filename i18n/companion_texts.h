// The texts of the companion windows (tag list, traffic monitor, port list),
// of the main window's context menu and of the port-failure tooltips, in the
// three languages.
//
// Held as the catalogue holds its texts: column 0 English, column 1 Simplified
// Chinese as GB2312 bytes, column 2 Traditional Chinese as Big5 bytes, built
// from UTF-8 sources on first use. Unlike the catalogue's captions, the English
// column is UTF-8 (the tooltips use a dash). A "%1" or "%2" in a text is
// filled in with QString::arg after the text is turned into screen text.
#pragma once

#include <QString>
#include <array>
#include <string>

namespace kestrin {

enum class Tx {
  // The main window.
  MenuTagList,
  MenuTraffic,
  MenuPorts,
  TagPanelTip,
  // Tag list.
  TagTitle,
  TagTitleDropped,
  ColTag,
  ColDecimal,
  ColReads,
  ColFirstSeen,
  ColLastSeen,
  ColRate,
  ColVisitState,
  ColDwell,
  Present,
  Gone,
  Clear,
  ExportCsv,
  Copy,
  TagTableName,
  // Export CSV... and Save as...
  ConfirmReplace,
  WriteFailed,
  NotAFile,
  // Traffic monitor.
  TrafficTitle,
  Paused,
  ColTime,
  ColPort,
  ColSentHex,
  ColSentText,
  ColReplyHex,
  ColReplyText,
  ColOutcome,
  ColDuration,
  Pause,
  Resume,
  SaveAs,
  HidePolls,
  OutcomeOk,
  OutcomeTimeout,
  OutcomeChecksum,
  OutcomeIncomplete,
  OutcomeNotSent,
  OutcomeLost,
  Opened,
  OpenFailed,
  NoDevice,
  Closed,
  ClosedLost,
  TrafficTableName,
  // Port list.
  PortsTitle,
  ColDevice,
  ColById,
  ColDescription,
  ColManufacturer,
  ColUsbId,
  ColSerial,
  ColState,
  ColReader,
  StateFree,
  StateBusy,
  StateDenied,
  StateMissing,
  StateUnknown,
  StateNotSerial,
  ReaderHere,
  Refresh,
  PortTableName,
  // Why a port did not open (tooltips of the message panel).
  FailNotMapped,
  FailNotMappedWhy,
  FailMissing,
  FailBusy,
  FailInUse,
  FailPermission,
  FailOther,
  FailCannotOpen,
  FailNulInPath,
  PortLostReading,
  PortLostGone,
  PortWentAway,
  Count
};

inline constexpr int kCompanionTexts = static_cast<int>(Tx::Count);

// The texts as stored: UTF-8 for English, GB2312 and Big5 bytes for Chinese.
using CompanionRow = std::array<std::string, 3>;
const std::array<CompanionRow, kCompanionTexts>& CompanionTable();

// Screen text of `t` in language `lang` (0, 1 or 2).
QString Text(Tx t, int lang);
// The same as UTF-8 (tooltips travel as UTF-8).
std::string TextUtf8(Tx t, int lang);

}  // namespace kestrin
