// The virtual timer device: finding its entry through int 2Fh and reading its tick count.
#include <gtest/gtest.h>

#include "realmode/clock.h"
#include "realmode/dpmi.h"
#include "realmode/pc.h"
#include "win/vtd_control.h"
#include "win/vxd.h"

namespace win {
namespace {

class TimerDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::ResetPc();
    realmode::UseTestClock(0);
  }
  void TearDown() override { realmode::UseRealClock(); }

  // int 2Fh AX=1684h in protected mode with the given device identifier and ES:DI = 0:0; returns
  // ES:DI.
  static uint32_t AskForEntry(uint16_t device) {
    realmode::Regs regs{};
    realmode::SetAx(regs, win::control::kGetDeviceEntry);
    realmode::SetBx(regs, device);
    win::MultiplexInt(regs);
    return (uint32_t{regs.es} << 16) | realmode::Di(regs);
  }
  // The same asked in real mode, as a real-mode interrupt simulated through DPMI runs it.
  static uint32_t AskForEntryInRealMode(uint16_t device) {
    realmode::Regs regs{};
    realmode::SetAx(regs, win::control::kGetDeviceEntry);
    realmode::SetBx(regs, device);
    dpmi::Registers call;
    call.ax = 0x0300;
    call.bx = 0x2F;
    call.es_di = &regs;
    dpmi::Int31(call);
    EXPECT_FALSE(call.carry);
    return (uint32_t{regs.es} << 16) | realmode::Di(regs);
  }

  // Calls the entry with AX = `function`; returns EDX:EAX.
  static uint64_t Call(uint32_t entry, uint16_t function = win::control::kTimerGetTicks) {
    realmode::Regs regs{};
    realmode::SetAx(regs, function);
    EXPECT_TRUE(win::CallVxdEntry(entry, regs));
    return (uint64_t{regs.edx} << 32) | regs.eax;
  }
};

TEST_F(TimerDeviceTest, PresentDeviceGivesItsEntryWhichCountsTicksOfTheClock) {
  win::control::InstallTimerDevice(true);
  uint32_t entry = AskForEntry(win::control::kTimerDeviceId);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(entry, win::control::TimerDeviceEntry());
  EXPECT_EQ(AskForEntry(0x0006), 0u) << "another device";

  EXPECT_EQ(Call(entry), 0u);
  realmode::AdvanceTestClock(3000);
  EXPECT_EQ(Call(entry), 3579545u);  // 1193181.666... a second
  realmode::AdvanceTestClock(1);
  EXPECT_EQ(Call(entry), 3579545u + 1193u);

  win::control::SetTimerTicks((uint64_t{1} << 32) + 5);
  EXPECT_EQ(Call(entry), (uint64_t{1} << 32) + 5);
  realmode::AdvanceTestClock(3000);
  EXPECT_EQ(Call(entry), (uint64_t{1} << 32) + 5 + 3579545u);
  // Other functions leave the registers alone.
  EXPECT_EQ(Call(entry, 0x0000), 0u);
  EXPECT_EQ(win::control::TimerDeviceCalls(), 6);
}

TEST_F(TimerDeviceTest, RealModeAskGivesTheV86EntryWhichOnlyRealModeCodeCanCall) {
  win::control::InstallTimerDevice(true);
  win::control::SetTimerTicks(77);
  uint32_t v86 = AskForEntryInRealMode(win::control::kTimerDeviceId);
  ASSERT_NE(v86, 0u);
  EXPECT_EQ(v86, win::control::TimerDeviceV86Entry());
  EXPECT_NE(v86, AskForEntry(win::control::kTimerDeviceId));
  EXPECT_EQ(AskForEntryInRealMode(0x0006), 0u);

  realmode::Regs regs{};
  realmode::SetAx(regs, win::control::kTimerGetTicks);
  EXPECT_FALSE(win::CallVxdEntry(v86, regs)) << "a far call from protected mode to a V86 address";
  EXPECT_EQ(regs.eax, win::control::kTimerGetTicks);
  realmode::FarAddress at = realmode::FarAddress::FromDword(v86);
  regs.cs = at.segment;
  regs.ip = at.offset;
  regs.ss = realmode::ThePc().host_stack_top().segment;
  regs.sp = realmode::ThePc().host_stack_top().offset;
  ASSERT_TRUE(realmode::ThePc().CallFar(regs));
  EXPECT_EQ((uint64_t{regs.edx} << 32) | regs.eax, 77u);

  // Other int 2Fh functions asked in protected mode reach the real-mode handlers.
  bool reached = false;
  realmode::ThePc().HookInterrupt(0x2F, [&](realmode::Regs& r) { return reached = realmode::Ax(r) == 0x1600; });
  realmode::Regs other{};
  realmode::SetAx(other, 0x1600);
  win::MultiplexInt(other);
  EXPECT_TRUE(reached);
}

TEST_F(TimerDeviceTest, AbsentDeviceLeavesEsDiZero) {
  win::control::InstallTimerDevice(false);
  EXPECT_EQ(AskForEntry(win::control::kTimerDeviceId), 0u);
  win::control::SetTimerDevicePresent(true);
  EXPECT_NE(AskForEntry(win::control::kTimerDeviceId), 0u);

  realmode::ResetPc();  // a fresh PC has no device until it is installed again
  EXPECT_EQ(AskForEntry(win::control::kTimerDeviceId), 0u);
  realmode::Regs regs{};
  EXPECT_FALSE(win::CallVxdEntry(0, regs));
}

}  // namespace
}  // namespace win
