// A window for tests: keeps every caption, position and colour it is given and
// writes each signal to a journal, so tests can check the exact order of
// lamp, message and tone.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/scroll_bars.h"
#include "core/view.h"

namespace kestrin::testing {

class FakeView : public View {
 public:
  struct Bar {
    int min, max, pos;
  };

  FakeView() {
    // Every scroll bar starts at its range's initial position; position() on any other control
    // throws, since it uses at().
    for (const ScrollBarRange& r : kScrollBarRanges) bars_[r.bar] = {r.min, r.max, r.initial};
    // Seeded captions make caption() return these texts before any setCaption call.
    captions_ = {{Ctl::pnID, "__"},           {Ctl::pnRSSI, "0"},       {Ctl::pnExciterID1, "0000"},
                 {Ctl::pnExciterID2, "0000"}, {Ctl::pnGain, "7"},       {Ctl::pnAddr, "049"},
                 {Ctl::pnFreq, "059"},        {Ctl::pnChannel, "000"},  {Ctl::pnCardID, "TAG ID"},
                 {Ctl::btnReadCard, "Read TAG"}, {Ctl::pnMsg, "Start Scan Reader!"}};
  }

  // Called when a scroll bar's position changes (the change handlers).
  std::function<void(Ctl)> onChanged;
  // Called at each serviceEvents (clicks arriving while an operation waits).
  std::function<void()> onService;

  void setCaption(Ctl c, const std::string& bytes) override {
    captions_[c] = bytes;
    // Only message, read-button and tag captions are journaled; other captions are stored
    // silently, so journalOf never sees them.
    if (c == Ctl::pnMsg) log("msg " + bytes);
    if (c == Ctl::btnReadCard) log("caption btnReadCard " + bytes);
    if (c == Ctl::pnCardID) log("tag " + bytes);
  }
  std::string caption(Ctl c) const override {
    auto it = captions_.find(c);
    return it == captions_.end() ? std::string() : it->second;
  }
  void setDetail(Ctl c, const std::string& utf8) override { details_[c] = utf8; }
  std::string detail(Ctl c) const override {
    auto it = details_.find(c);
    return it == details_.end() ? std::string() : it->second;
  }
  void setEnabled(Ctl c, bool on) override {
    enabled_[c] = on;
    log(std::string(on ? "enable " : "disable ") + CtlName(c));
  }
  bool enabled(Ctl c) const override {
    auto it = enabled_.find(c);
    // A control never passed to setEnabled counts as enabled.
    return it == enabled_.end() || it->second;
  }
  int position(Ctl bar) const override { return bars_.at(bar).pos; }
  void setPosition(Ctl bar, int pos) override {
    Bar& b = bars_.at(bar);
    // The position is clamped first: with min 0 and max 10, setPosition(15) stores 10. A position
    // unchanged after clamping fires no onChanged, so repeating it does not rerun the change
    // handlers.
    pos = std::max(b.min, std::min(b.max, pos));
    if (pos == b.pos) return;
    b.pos = pos;
    if (onChanged) onChanged(bar);
  }
  // One shared index, starting at 5, answers for every list control.
  int selectedIndex(Ctl) const override { return selected_; }
  void select(Ctl, int index) override {
    selected_ = index;
    selections.push_back(index);
  }
  // Every control reports the single `lock` flag.
  bool checked(Ctl) const override { return lock; }
  void setColor(Ctl shape, Color color) override {
    colors_[shape] = color;
    log(std::string("lamp ") + CtlName(shape) + " " +
        (color == Color::Red ? "red" : color == Color::Yellow ? "yellow" : "white"));
  }
  Color color(Ctl shape) const {
    auto it = colors_.find(shape);
    if (it != colors_.end()) return it->second;
    // Without a setColor call, shComm reads red and every other shape white.
    return shape == Ctl::shComm ? Color::Red : Color::White;
  }
  void setTimerEnabled(Ctl timer, bool on) override {
    log(std::string(on ? "start " : "stop ") + CtlName(timer));
  }
  void setBusy(bool on) override {
    busy = on;
    log(on ? "busy on" : "busy off");
  }
  void setHourglass(bool on) override {
    hourglass = on;
    log(on ? "hourglass" : "default cursor");
  }
  void beep(Tone tone) override {
    tones.push_back(tone);
    log("tone " + std::to_string(tone.hz) + "/" + std::to_string(tone.ms));
  }
  void serviceEvents() {
    ++serviced;
    // onService lets a test act, such as clicking, while the code under test waits.
    if (onService) onService();
  }

  // Journal entries that start with one of the prefixes, in order.
  std::vector<std::string> journalOf(std::initializer_list<const char*> prefixes) const {
    std::vector<std::string> out;
    for (const std::string& e : journal)
      for (const char* p : prefixes)
        if (e.rfind(p, 0) == 0) {
          out.push_back(e);
          break;
        }
    return out;
  }

  std::vector<std::string> journal;
  std::vector<Tone> tones;
  std::vector<int> selections;
  bool lock = true;
  bool busy = false;
  bool hourglass = false;
  int serviced = 0;

 private:
  void log(const std::string& e) { journal.push_back(e); }
  std::map<Ctl, Bar> bars_;
  std::map<Ctl, std::string> captions_;
  std::map<Ctl, std::string> details_;
  std::map<Ctl, bool> enabled_;
  std::map<Ctl, Color> colors_;
  int selected_ = 5;
};

}  // namespace kestrin::testing
