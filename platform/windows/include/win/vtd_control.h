// Machine and test controls of the virtual timer device: its presence and its tick count.
//
// The device answers int 2Fh AX=1684h, BX=0005h with the far address of an API entry in ES:DI
// (left as the caller set it, 0000h:0000h, while absent): asked in protected mode (MultiplexInt)
// with its protected-mode entry, which CallVxdEntry calls; asked in real mode (a simulated
// real-mode interrupt) with its V86 entry, which only real-mode code can call. Either entry with
// AX=0100h returns the tick count in EDX:EAX: 1193181.666... ticks a second of the PC's clock,
// plus an offset that SetTimerTicks moves.
#pragma once

#include <cstdint>

namespace win::control {

inline constexpr uint16_t kTimerDeviceId = 0x0005;
inline constexpr uint16_t kGetDeviceEntry = 0x1684;
inline constexpr uint16_t kTimerGetTicks = 0x0100;

// Hooks the device into the current PC (realmode::ThePc()) with the given presence and an offset
// of 0. Call it again after realmode::ResetPc(). Installing twice on one PC leaves a second hook
// that answers the same way.
void InstallTimerDevice(bool present);
void SetTimerDevicePresent(bool present);
bool TimerDevicePresent();
// Sets the count that the device reports now; it goes on from there with the clock.
void SetTimerTicks(uint64_t ticks);
uint64_t TimerTicks();
// The protected-mode entry (selector:offset) and the V86 entry (segment:offset) as dwords, 0
// before InstallTimerDevice.
uint32_t TimerDeviceEntry();
uint32_t TimerDeviceV86Entry();
// How many times an entry was called, and the device's entry asked for, since it was installed.
int TimerDeviceCalls();
int TimerDeviceEntryRequests();

}  // namespace win::control
