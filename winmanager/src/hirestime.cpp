#include "hirestime.h"

#include "common/driver.h"
#include "common/realmode_calls.h"  // the register record
#include "win/vxd.h"

namespace vandwin {

uint32_t TimerDeviceEntry = 0;
long double ReadCost = 0.0L;
long double LastSampleTime = 0.0L;
int32_t LastKb = 0;
bool LastKbValid = true;

void ResetHighResTimeGlobals() {
  TimerDeviceEntry = 0;
  ReadCost = 0.0L;
  LastSampleTime = 0.0L;
  LastKb = 0;
  LastKbValid = true;
}

namespace {

constexpr uint16_t kGetDeviceEntry = 0x1684;
constexpr uint16_t kTimerDeviceId = 0x0005;
constexpr uint16_t kGetTicks = 0x0100;
// A clock that has not moved after this many readings is taken as standing still.
constexpr int kCalibrationReadings = 100000;

}  // namespace

long double ReadHighResTime() {
  if (TimerDeviceEntry == 0) {
    // Windows' own int 2Fh service, asked in protected mode: it gives the entry that a
    // protected-mode program can call.
    common::RealModeRegs regs{};
    regs.eax = kGetDeviceEntry;
    regs.ebx = kTimerDeviceId;
    win::MultiplexInt(regs);
    TimerDeviceEntry = (uint32_t{regs.es} << 16) | static_cast<uint16_t>(regs.edi);
  }
  if (TimerDeviceEntry == 0) return 0.0L;
  common::RealModeRegs regs{};
  regs.eax = kGetTicks;
  win::CallVxdEntry(TimerDeviceEntry, regs);
  return static_cast<long double>(regs.edx) * 4294967296.0L + static_cast<long double>(regs.eax);
}

void CalibrateHighResTime() {
  ReadCost = 0.0L;
  long double first = ReadHighResTime();
  if (TimerDeviceEntry == 0) return;  // no device: every reading is 0.0
  bool moved = false;
  for (int i = 0; i < kCalibrationReadings && !moved; ++i) moved = ReadHighResTime() != first;
  if (!moved) return;
  long double t1 = ReadHighResTime();
  long double t2 = ReadHighResTime();
  ReadCost = t2 - t1;
}

double ElapsedToTime(long double start, long double now) {
  return static_cast<double>((now - start - ReadCost) / TickRate * 1000.0L);
}

int32_t KilobyteTotal() {
  uint32_t bytes = common::DriverStatus.audio_sectors * 2352u + common::DriverStatus.data_sectors * 2048u;
  return static_cast<int32_t>(bytes) / 1024;
}

}  // namespace vandwin
