/*
 * Returns one function-local SharedState, built on first call, shared process-wide.
 */
#include "shell/state.h"

namespace kestrin {

SharedState& State() {
  static SharedState state;
  return state;
}

}  // namespace kestrin
