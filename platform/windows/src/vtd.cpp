// The virtual timer device and the far calls into virtual devices' API entries.
#include <cstdint>

#include "realmode/clock.h"
#include "realmode/pc.h"
#include "win/vtd_control.h"
#include "win/vxd.h"

namespace win {

bool CallVxdEntry(uint32_t entry, dpmi::RealModeCallStructure& regs) {
  realmode::Pc& pc = realmode::ThePc();
  uint16_t ss = regs.ss, sp = regs.sp;
  if (ss == 0 && sp == 0) {
    regs.ss = pc.host_stack_top().segment;
    regs.sp = pc.host_stack_top().offset;
  }
  realmode::FarAddress at = realmode::FarAddress::FromDword(entry);
  regs.cs = at.segment;
  regs.ip = at.offset;
  bool ran = entry != 0 && pc.CallFar(regs);
  regs.ss = ss;
  regs.sp = sp;
  return ran;
}

namespace {

// 1193181.666... ticks a second = 3579545 ticks every 3000 ms.
constexpr uint64_t kTicksPer3000Ms = 3579545;

// The one timer device of the process, as the PC has one.
struct TimerDevice {
  bool present = false;
  uint64_t offset = 0;  // added to the count derived from the clock (wraps as the 64-bit count does)
  uint32_t entry = 0;
  int calls = 0;
};

TimerDevice& Device() {
  static TimerDevice device;
  return device;
}

uint64_t ClockTicks() {
  auto ms = static_cast<uint64_t>(realmode::NowMilliseconds());
  return ms / 3000 * kTicksPer3000Ms + ms % 3000 * kTicksPer3000Ms / 3000;
}

bool HandleMultiplex(realmode::Regs& regs) {
  if (realmode::Ax(regs) != control::kGetDeviceEntry || realmode::Bx(regs) != control::kTimerDeviceId ||
      !Device().present) {
    return false;  // other devices, or none: ES:DI stays as the caller set it
  }
  realmode::FarAddress entry = realmode::FarAddress::FromDword(Device().entry);
  regs.es = entry.segment;
  realmode::SetDi(regs, entry.offset);
  return true;
}

void ApiEntry(realmode::Regs& regs) {
  ++Device().calls;
  if (realmode::Ax(regs) != control::kTimerGetTicks) return;
  uint64_t ticks = control::TimerTicks();
  regs.eax = static_cast<uint32_t>(ticks);
  regs.edx = static_cast<uint32_t>(ticks >> 32);
}

}  // namespace

namespace control {

void InstallTimerDevice(bool present) {
  realmode::Pc& pc = realmode::ThePc();
  Device() = TimerDevice{};
  Device().present = present;
  Device().entry = pc.AddFarEntry(ApiEntry).ToDword();
  pc.HookInterrupt(0x2F, HandleMultiplex);
}

void SetTimerDevicePresent(bool present) { Device().present = present; }
bool TimerDevicePresent() { return Device().present; }

void SetTimerTicks(uint64_t ticks) { Device().offset = ticks - ClockTicks(); }
uint64_t TimerTicks() { return ClockTicks() + Device().offset; }

uint32_t TimerDeviceEntry() { return Device().entry; }
int TimerDeviceCalls() { return Device().calls; }

}  // namespace control
}  // namespace win
