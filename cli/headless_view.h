// The window without a screen: keeps what the operations show (captions,
// details, scroll-bar positions within their ranges, the list selection, the
// check box, lamps and the last tone) so the command line can set the controls
// as an operator would. What happened comes back as the operation's outcome,
// never from here. It prints nothing itself.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "core/view.h"

namespace kestrin::cli {

class HeadlessView : public View {
 public:
  HeadlessView();

  // Called when a scroll bar's position changes (its change handler).
  std::function<void(Ctl bar)> onChanged;

  void setCaption(Ctl c, const std::string& bytes) override { captions_[c] = bytes; }
  std::string caption(Ctl c) const override;
  void setDetail(Ctl c, const std::string& utf8) override;
  std::string detail(Ctl c) const override;
  void setEnabled(Ctl c, bool on) override { enabled_[c] = on; }
  bool enabled(Ctl c) const override;
  int position(Ctl bar) const override;
  void setPosition(Ctl bar, int pos) override;
  int selectedIndex(Ctl) const override { return selected_; }
  void select(Ctl, int index) override { selected_ = index; }
  bool checked(Ctl) const override { return checked_; }
  void setChecked(bool on) { checked_ = on; }
  void setColor(Ctl shape, Color color) override { colors_[shape] = color; }
  Color color(Ctl shape) const;
  void setTimerEnabled(Ctl, bool) override {}
  void setBusy(bool) override {}
  void setHourglass(bool) override {}
  void beep(Tone tone) override { lastTone_ = tone; }
  Tone lastTone() const { return lastTone_; }

 private:
  struct Bar {
    int min, max, pos;
  };
  std::map<Ctl, Bar> bars_;
  std::map<Ctl, std::string> captions_;
  std::map<Ctl, std::string> details_;
  std::map<Ctl, bool> enabled_;
  std::map<Ctl, Color> colors_;
  int selected_ = -1;
  bool checked_ = false;
  Tone lastTone_{0, 0};
};

}  // namespace kestrin::cli
