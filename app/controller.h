// Routes a front end's clicks and scroll-bar changes to the reader operations.
#pragma once

#include "core/view.h"
#include "radio/window_handlers.h"
#include "reader/window_context.h"

namespace kestrin::app {

class ReaderController : public Controller {
 public:
  explicit ReaderController(reader::Context context) : c_(context) {}
  void click(Ctl button) override { run(button); }
  // The click of a button and the outcome of its operation (done for a
  // button that starts none).
  reader::ShownOutcome run(Ctl button);
  void changed(Ctl bar) override;
  const radio::TagReader& tagReader() const { return tags_; }
  reader::Context& context() { return c_; }

 private:
  reader::Context c_;
  radio::TagReader tags_;
};

}  // namespace kestrin::app
