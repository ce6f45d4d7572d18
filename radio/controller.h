// Routes the window's clicks and scroll bar changes to the reader operations.
#pragma once

#include "radio/radio_ops.h"
#include "reader/context.h"
#include "shell/view.h"

namespace kestrin::radio {

class ReaderController : public Controller {
 public:
  explicit ReaderController(reader::Context context) : c_(context) {}
  void click(Ctl button) override;
  void changed(Ctl bar) override;
  const TagReader& tagReader() const { return tags_; }

 private:
  reader::Context c_;
  TagReader tags_;
};

}  // namespace kestrin::radio
