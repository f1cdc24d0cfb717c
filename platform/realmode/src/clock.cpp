/*
 * Supplies a millisecond clock from the steady clock. UseTestClock switches it to a frozen test
 * value, which only AdvanceTestClock moves, until UseRealClock switches back.
 */
#include "realmode/clock.h"

#include <chrono>

namespace realmode {

namespace {
bool test_clock = false;
int64_t test_now = 0;
}  // namespace

int64_t NowMilliseconds() {
  if (test_clock) return test_now;
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void UseTestClock(int64_t start_ms) {
  test_clock = true;
  test_now = start_ms;
}

void AdvanceTestClock(int64_t ms) {
  // Zero or negative steps are ignored, so the test clock never runs backwards.
  if (ms > 0) test_now += ms;
}

bool UsingTestClock() { return test_clock; }
void UseRealClock() { test_clock = false; }

}  // namespace realmode
