/*
 * An empty TightenTimerSlack, so callers need no platform check.
 */
#include "link/timer_slack.h"

namespace kestrin::link {

void TightenTimerSlack() {}

}  // namespace kestrin::link
