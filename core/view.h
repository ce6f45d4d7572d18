// What the window's handlers see of the main window. The Qt window is one
// implementation; the tests' fake windows are the others. Captions travel as
// the code-page bytes of the current language (ASCII, GB2312 or Big5) and are
// converted to screen text only where they are displayed.
#pragma once

#include <string>

namespace kestrin {

// Every control and component of the main window, by the name the window
// knows it by, in one list: the enumeration and CtlName() are made from it.
#define KESTRIN_CONTROLS(X) \
  X(lblID) X(lblBaudRate) \
  X(shCard) X(btnScan) X(pnSerial) X(sbID) X(btnID) X(cmbBaudRate) X(btnBaudRate) X(pnVersion) X(btnReadCard) \
  X(pnCardID) X(pnID) X(pnMsg) X(shComm) X(gbDefault) X(btnReset) X(pnRSSI) X(sbRSSI) X(pnExciterID1) \
  X(pnExciterID2) X(btnSetExciterID) X(btnGetExciterID) X(sbExciterID2) X(sbExciterID1) X(btnGain) \
  X(sbGainLevel) X(pnGain) X(btnSetRSSI) X(btnGetRSSI) X(btnExit) X(btnEng) X(btnGB) X(btnBIG5) X(chkLock) \
  X(btnFactory) X(GroupBox1) X(pnAddr) X(sbAddr) X(btnAddr) X(pnFreq) X(sbFreq) X(btnFreq) X(pnChannel) \
  X(sbChannel) X(btnChannel) X(tmrBusy) X(tmrCard)

// Every control and component of the main window, plus the window itself.
enum class Ctl {
  Form,  // the main window: caption (title bar), enabled state
#define KESTRIN_CONTROL_ENUM(name) name,
  KESTRIN_CONTROLS(KESTRIN_CONTROL_ENUM)
#undef KESTRIN_CONTROL_ENUM
};

// The control's name as the window knows it ("btnScan"); "frmModule" for Form.
const char* CtlName(Ctl c);

enum class Color { Red, Yellow, White };

// The three tones of the status display.
struct Tone {
  int hz;
  int ms;
};
inline constexpr Tone kToneSuccess{1000, 300};
inline constexpr Tone kToneFailure{300, 300};
inline constexpr Tone kToneTag{1000, 30};

class View {
 public:
  virtual ~View() = default;

  // Caption of a panel, label, button, group box or of the window (Form).
  virtual void setCaption(Ctl c, const std::string& bytes) = 0;
  virtual std::string caption(Ctl c) const = 0;
  // Extra detail for the operator (UTF-8), shown as a tooltip; empty clears it.
  virtual void setDetail(Ctl c, const std::string& utf8) = 0;
  virtual std::string detail(Ctl c) const = 0;
  virtual void setEnabled(Ctl c, bool on) = 0;
  virtual bool enabled(Ctl c) const = 0;

  // Scroll bars: setPosition keeps the position within the bar's range and
  // runs the bar's change handler only when the position actually changes.
  virtual int position(Ctl bar) const = 0;
  virtual void setPosition(Ctl bar, int pos) = 0;
  // Drop-down list (cmbBaudRate): -1 when nothing is selected.
  virtual int selectedIndex(Ctl list) const = 0;
  virtual void select(Ctl list, int index) = 0;
  virtual bool checked(Ctl box) const = 0;

  // Shapes (shComm, shCard).
  virtual void setColor(Ctl shape, Color color) = 0;
  // Timers (tmrCard): enabling a running timer does not restart it.
  virtual void setTimerEnabled(Ctl timer, bool on) = 0;

  // Status display.
  virtual void setBusy(bool on) = 0;            // SetBusy
  virtual void setHourglass(bool on) = 0;       // screen cursor
  virtual void beep(Tone tone) = 0;             // starts the tone; the window goes on meanwhile
};

// Where the window sends the events of its controls that belong to reader
// operations (every button but btnExit and the three language buttons, and
// the change of every scroll bar). The reader logic implements it.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual void click(Ctl button) = 0;    // btnScan, btnID, ..., btnChannel
  virtual void changed(Ctl bar) = 0;     // sbID, sbRSSI, ..., sbChannel
};

}  // namespace kestrin
