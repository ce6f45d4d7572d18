/*
 * Builds the one SharedState on the first State() call; it lives until the program exits.
 */
#include "core/state.h"

namespace kestrin {

SharedState& State() {
  static SharedState state;
  return state;
}

}  // namespace kestrin
