// The virtual timer device and the far calls into virtual devices' API entries.
#include <cstdint>

#include "realmode/clock.h"
#include "realmode/pc.h"
#include "win/vtd_control.h"
#include "win/vxd.h"

namespace win {

namespace {

// The code selector under which this host's virtual devices have their protected-mode API
// entries; a real-mode segment:offset means nothing under it.
constexpr uint16_t kVxdApiSelector = 0x0027;

// 1193181.666... ticks a second = 3579545 ticks every 3000 ms.
constexpr uint64_t kTicksPer3000Ms = 3579545;

// The one timer device of the process, as the PC has one. Windows gives a protected-mode program
// the device's protected-mode entry and V86 code (a real-mode interrupt simulated through DPMI
// lands there) its V86 entry: two addresses, each callable only in its own mode.
struct TimerDevice {
  bool present = false;
  uint64_t offset = 0;     // added to the count derived from the clock (wraps as the 64-bit count does)
  uint64_t pc_serial = 0;  // the PC it was installed on
  uint32_t pm_entry = 0;
  uint32_t v86_entry = 0;
  int calls = 0;
  int entry_requests = 0;
};

TimerDevice& Device() {
  static TimerDevice device;
  return device;
}

bool InstalledHere() { return Device().pc_serial != 0 && Device().pc_serial == realmode::ThePc().serial(); }

uint64_t ClockTicks() {
  auto ms = static_cast<uint64_t>(realmode::NowMilliseconds());
  return ms / 3000 * kTicksPer3000Ms + ms % 3000 * kTicksPer3000Ms / 3000;
}

void ApiEntry(realmode::Regs& regs) {
  ++Device().calls;
  if (realmode::Ax(regs) != control::kTimerGetTicks) return;
  uint64_t ticks = control::TimerTicks();
  regs.eax = static_cast<uint32_t>(ticks);
  regs.edx = static_cast<uint32_t>(ticks >> 32);
}

// Int 2Fh AX=1684h, BX = the device: ES:DI := the entry, left as the caller set it for other
// devices or an absent one.
bool AnswerEntryRequest(realmode::Regs& regs, uint32_t entry) {
  if (realmode::Ax(regs) != control::kGetDeviceEntry || realmode::Bx(regs) != control::kTimerDeviceId) return false;
  ++Device().entry_requests;
  if (!Device().present) return false;
  realmode::FarAddress at = realmode::FarAddress::FromDword(entry);
  regs.es = at.segment;
  realmode::SetDi(regs, at.offset);
  return true;
}

// The real-mode (V86) interrupt: the V86 entry.
bool HandleMultiplex(realmode::Regs& regs) { return AnswerEntryRequest(regs, Device().v86_entry); }

}  // namespace

bool CallVxdEntry(uint32_t entry, dpmi::RealModeCallStructure& regs) {
  // Only a protected-mode entry runs; a far call to anything else (a V86 entry among them) ends
  // in a fault on a real PC, and runs nothing here.
  if (entry == 0 || !InstalledHere() || entry != Device().pm_entry) return false;
  ApiEntry(regs);
  return true;
}

void MultiplexInt(dpmi::RealModeCallStructure& regs) {
  if (InstalledHere() && AnswerEntryRequest(regs, Device().pm_entry)) return;
  if (realmode::Ax(regs) == control::kGetDeviceEntry) return;  // no such device: ES:DI unchanged
  // Windows passes the rest on to the real-mode handlers.
  realmode::ThePc().Interrupt(0x2F, regs);
}

namespace control {

void InstallTimerDevice(bool present) {
  realmode::Pc& pc = realmode::ThePc();
  Device() = TimerDevice{};
  Device().present = present;
  Device().pc_serial = pc.serial();
  Device().pm_entry = uint32_t{kVxdApiSelector} << 16;
  Device().v86_entry = pc.AddFarEntry(ApiEntry).ToDword();
  pc.HookInterrupt(0x2F, HandleMultiplex);
}

void SetTimerDevicePresent(bool present) { Device().present = present; }
bool TimerDevicePresent() { return Device().present; }

void SetTimerTicks(uint64_t ticks) { Device().offset = ticks - ClockTicks(); }
uint64_t TimerTicks() { return ClockTicks() + Device().offset; }

uint32_t TimerDeviceEntry() { return Device().pm_entry; }
uint32_t TimerDeviceV86Entry() { return Device().v86_entry; }
int TimerDeviceCalls() { return Device().calls; }
int TimerDeviceEntryRequests() { return Device().entry_requests; }

}  // namespace control
}  // namespace win
