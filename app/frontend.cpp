/*
 * Puts the serial line's link into the controller's context; line_ must stay declared before
 * controller_.
 */
#include "app/frontend.h"

namespace kestrin::app {

Frontend::Frontend(View& view, SharedState& state, SettingsStore& store, Parts parts)
    : line_(store, std::move(parts)), controller_(reader::Context{line_.link(), view, state, store}) {}

}  // namespace kestrin::app
