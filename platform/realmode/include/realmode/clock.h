// The PC's clock: the real clock in the executables, a clock that tests move by hand.
// Drives' play positions, timers and the timer device all read it.
#pragma once

#include <cstdint>

namespace realmode {

// Milliseconds since an arbitrary start; never goes back.
int64_t NowMilliseconds();

// Switches to the test clock, which stands still until it is advanced.
void UseTestClock(int64_t start_ms = 0);
void AdvanceTestClock(int64_t ms);
bool UsingTestClock();
void UseRealClock();

}  // namespace realmode
