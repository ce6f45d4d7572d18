// Short pauses (the link's 1 ms pauses) should last what they ask for: the
// kernel may otherwise stretch each by its timer slack (50 us by default on
// Linux), which adds up over the 80 pauses between two tag polls.
#pragma once

namespace kestrin::link {

// Asks for the smallest timer slack for the calling thread.
void TightenTimerSlack();

}  // namespace kestrin::link
