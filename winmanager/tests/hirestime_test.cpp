// The high-resolution clock through the virtual timer device, and the kilobyte total.
#include <gtest/gtest.h>

#include "common/driver.h"
#include "hirestime.h"
#include "realmode/clock.h"
#include "realmode/pc.h"
#include "win/vtd_control.h"

namespace vandwin {
namespace {

class HighResTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::ResetPc();
    realmode::UseTestClock(0);
    vandwin::ResetHighResTimeGlobals();
    common::ResetDriverGlobals();
  }
  void TearDown() override { realmode::UseRealClock(); }
};

TEST_F(HighResTimeTest, ReadsTheWhole64BitCount) {
  win::control::InstallTimerDevice(true);
  win::control::SetTimerTicks((uint64_t{1} << 32) + 5);
  EXPECT_EQ(vandwin::ReadHighResTime(), 4294967301.0L);
  EXPECT_EQ(vandwin::TimerDeviceEntry, win::control::TimerDeviceEntry());
  EXPECT_EQ(win::control::TimerDeviceEntryRequests(), 1);
  realmode::AdvanceTestClock(3000);
  EXPECT_EQ(vandwin::ReadHighResTime(), 4294967301.0L + 3579545.0L);
  EXPECT_EQ(win::control::TimerDeviceEntryRequests(), 1) << "the entry is kept once found";
  // Windows' protected-mode service, not a real-mode interrupt through DPMI, whose V86 entry a
  // protected-mode program cannot call.
  EXPECT_TRUE(realmode::ThePc().dpmi_log.empty());
}

TEST_F(HighResTimeTest, AbsentDeviceReadsZeroAndCalibrationEnds) {
  win::control::InstallTimerDevice(false);
  EXPECT_EQ(vandwin::ReadHighResTime(), 0.0L);
  vandwin::ReadCost = 7.0L;
  vandwin::CalibrateHighResTime();
  EXPECT_EQ(vandwin::ReadCost, 0.0L);
  EXPECT_EQ(vandwin::TimerDeviceEntry, 0u);

  // The device asked for again at every reading, so one that turns up is found.
  win::control::SetTimerDevicePresent(true);
  win::control::SetTimerTicks(42);
  EXPECT_EQ(vandwin::ReadHighResTime(), 42.0L);
}

TEST_F(HighResTimeTest, CalibrationOfAClockThatStandsStillEnds) {
  win::control::InstallTimerDevice(true);
  win::control::SetTimerTicks(1000);
  vandwin::CalibrateHighResTime();  // the test clock never moves by itself
  EXPECT_EQ(vandwin::ReadCost, 0.0L);
  EXPECT_GT(win::control::TimerDeviceCalls(), 1000);
}

TEST_F(HighResTimeTest, CalibrationOnTheRealClockGivesASmallCost) {
  realmode::UseRealClock();
  win::control::InstallTimerDevice(true);
  vandwin::CalibrateHighResTime();
  EXPECT_GE(vandwin::ReadCost, 0.0L);
  EXPECT_LT(vandwin::ReadCost, vandwin::TickRate);  // well under a second, even on a busy machine
}

TEST_F(HighResTimeTest, ElapsedTimeInMilliseconds) {
  EXPECT_EQ(vandwin::ElapsedToTime(100.0L, 100.0L + 1193181.6666666667L), 1000.0);
  vandwin::ReadCost = 1193.1816666666667L;
  EXPECT_DOUBLE_EQ(vandwin::ElapsedToTime(0.0L, 1193181.6666666667L), 999.0);
}

TEST_F(HighResTimeTest, KilobyteTotalFromTheSectorCounters) {
  // 300 data sectors a second: 600 KB more every second.
  common::DriverStatus.data_sectors = 3000;
  int32_t before = vandwin::KilobyteTotal();
  common::DriverStatus.data_sectors += 300;
  EXPECT_EQ(vandwin::KilobyteTotal() - before, 600);

  struct Case {
    uint32_t audio, data;
    int32_t kb;
  };
  // clang-format off
  for (const Case& c : {Case{1, 0, 2}, Case{3, 1, 8}, Case{0, 0x100000, -2097152},  // 2 GB: negative
                        Case{0, 0x100001, -2097150},
                        Case{1, 0x1FFFFE, -1}}) {  // -1744 bytes: the division truncates
    common::DriverStatus.audio_sectors = c.audio;
    common::DriverStatus.data_sectors = c.data;
    EXPECT_EQ(vandwin::KilobyteTotal(), c.kb) << c.audio << " " << c.data;
  }
  // clang-format on
}

}  // namespace
}  // namespace vandwin
