/*
 * Sets the calling thread's timer slack to 1 ns through prctl.
 */
#include <sys/prctl.h>

#include "link/timer_slack.h"

namespace kestrin::link {

void TightenTimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

}  // namespace kestrin::link
