// The high-resolution clock (the tick count of Windows' virtual timer device) and the transfer
// counters of the maker's driver, for the transfer-rate display.
#pragma once

#include <cstdint>

namespace vandwin {

// Protected-mode API entry of the virtual timer device (segment:offset); 0 until found.
extern uint32_t TimerDeviceEntry;
// Ticks that one reading of the clock takes; 0 until CalibrateHighResTime has run.
extern long double ReadCost;
// Ticks a second of the device's count.
inline constexpr long double TickRate = 1193181.6666666667L;
// Start of the current rate sample: its time in ticks and the kilobyte total then.
extern long double LastSampleTime;
extern int32_t LastKb;
// False while LastKb does not hold a count that the driver reported (its status request failed):
// the sample that starts there shows no rate.
extern bool LastKbValid;
// The globals above as at the program's load.
void ResetHighResTimeGlobals();

// The device's tick count; 0.0 while the device is absent (asked for again at every reading).
long double ReadHighResTime();
// Measures ReadCost right after the clock has moved on. Gives up after a bounded number of
// readings, or at once when there is no device, and leaves ReadCost 0 then.
void CalibrateHighResTime();
// Milliseconds from `start` to `now` (ticks), less the cost of one reading.
double ElapsedToTime(long double start, long double now);
// Kilobytes the driver has moved, from its sector counters in DriverStatus (32-bit arithmetic).
int32_t KilobyteTotal();

}  // namespace vandwin
