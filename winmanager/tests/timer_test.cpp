// The timer loop's guard and schedule, and the transfer-rate monitor in the window title.
#include <gtest/gtest.h>

#include <cmath>

#include "vandwin_fixture.h"
#include "win/vtd_control.h"

namespace vandwin {
namespace {

class TimerLoopTest : public testing::VandwinTest {
 protected:
  void Create() {
    CreateMainWindow({common::testing::Drive('D')});
    start_ticks_ = win::control::TimerTicks();
  }
  // A tick of the timer when the clock reads `seconds` after the window's creation (rounded up
  // to whole ticks of the device).
  void TickAt(double seconds) {
    win::control::SetTimerTicks(start_ticks_ + static_cast<uint64_t>(std::ceil(seconds * 1193181.6666666667)));
    Form1->Timer1Timer(Form1->Timer1);
  }
  void ReadSectors(uint32_t data) { cd().maker_driver().data_sectors_read += data; }
  static void ExpectTitles(const std::string& title) {
    EXPECT_EQ(vcl::Application->Title(), title);
    EXPECT_EQ(Form1->Caption(), title);
  }

  uint64_t start_ticks_ = 0;
};

TEST_F(TimerLoopTest, RateShownAfterASampleOfAtLeastOneSecond) {
  Create();
  ReadSectors(300);
  TickAt(0.9);  // too short: nothing changes, the sample goes on
  ExpectTitles("Vandrel Manager");
  TickAt(1.0);
  ExpectTitles("Vandrel 600kps");

  // The same rate again: the title is not written.
  Form1->SetCaption("untouched");
  ReadSectors(300);
  TickAt(2.0);
  EXPECT_EQ(Form1->Caption(), "untouched");
  EXPECT_EQ(LastRate, 600);

  ReadSectors(150);  // 300 KB over 1.5 s
  TickAt(3.5);
  ExpectTitles("Vandrel 200kps");
  TickAt(4.5);  // nothing read: back to the plain title
  ExpectTitles("Vandrel Manager");
}

TEST_F(TimerLoopTest, ClockGoingBackStartsANewSample) {
  Create();
  TickAt(5.0);
  ReadSectors(100);
  win::control::SetTimerTicks(start_ticks_ / 2);  // the clock went back
  Form1->Timer1Timer(Form1->Timer1);
  ExpectTitles("Vandrel Manager");
  ReadSectors(50);
  win::control::SetTimerTicks(start_ticks_ / 2 + 1193182);
  Form1->Timer1Timer(Form1->Timer1);
  ExpectTitles("Vandrel 100kps");  // only what was read after the new start
}

TEST_F(TimerLoopTest, SampleAcrossTheTurnOfTheByteCount) {
  cd().maker_driver().data_sectors_read = (1u << 20) - 150;  // 150 sectors short of 2 GB
  Create();
  ReadSectors(300);
  TickAt(1.0);
  ExpectTitles("Vandrel 600kps");
}

TEST_F(TimerLoopTest, SamplesWithoutAContinuingCountShowNoRate) {
  cd().maker_driver().data_sectors_read = 100000;  // 200,000 KB since the driver started
  Create();
  ReadSectors(300);
  TickAt(1.0);
  ExpectTitles("Vandrel 600kps");

  // A failed status request: neither its sample nor the next one measures from its count.
  cdrom::Fault fault;
  fault.command = cdrom::kCommandIoctlOutput;
  fault.control_code = cdrom::kIoctlVendor;
  fault.sub_function = cdrom::kVendorGetDriverStatus;
  fault.times = 1;
  cd().SetFault(fault);
  ReadSectors(300);
  TickAt(2.5);
  ExpectTitles("Vandrel Manager");
  ReadSectors(300);
  TickAt(4.0);
  ExpectTitles("Vandrel Manager");
  ReadSectors(300);
  TickAt(5.5);
  ExpectTitles("Vandrel 400kps");

  // The driver's counters start again: a drop that is no turn of the byte count.
  cd().maker_driver().data_sectors_read = 10;
  TickAt(7.0);
  ExpectTitles("Vandrel Manager");
  ReadSectors(300);
  TickAt(8.5);
  ExpectTitles("Vandrel 400kps");
}

TEST_F(TimerLoopTest, WithoutTheTimerDeviceNoRateIsEverShown) {
  win::control::SetTimerDevicePresent(false);
  Create();
  ReadSectors(3000);
  vcl::test::Elapse(5000);
  ExpectTitles("Vandrel Manager");
}

TEST_F(TimerLoopTest, MonitorSwitchedOffAndOn) {
  Create();
  ReadSectors(300);
  TickAt(1.0);
  ExpectTitles("Vandrel 600kps");

  Form1->KpsCb->UserClick();
  ExpectTitles("Vandrel Manager");
  EXPECT_EQ(Form1->MonitorOn, 0);
  EXPECT_EQ(ReadSettingRaw("XferMonitor"), "no");
  ReadSectors(300);
  TickAt(2.0);
  ExpectTitles("Vandrel Manager");

  ReadSectors(300);  // before the click: not part of the next sample
  TickAt(3.0);
  Form1->KpsCb->UserClick();
  EXPECT_EQ(ReadSettingRaw("XferMonitor"), "yes");
  TickAt(4.0);
  ExpectTitles("Vandrel Manager");
  ReadSectors(75);
  TickAt(5.0);
  ExpectTitles("Vandrel 150kps");
  EXPECT_EQ(BusyCount, 0);

  // Off and on again while a rate shows: the first sample shows its rate even when it is the
  // one shown before the switch.
  Form1->KpsCb->UserClick();
  Form1->KpsCb->UserClick();
  ExpectTitles("Vandrel Manager");
  ReadSectors(150);
  TickAt(7.0);
  ExpectTitles("Vandrel 150kps");
}

TEST_F(TimerLoopTest, BusyTicksAreDroppedWhole) {
  Create();
  ReadSectors(300);
  // The first poll pass comes on the 5th handled tick; a dropped tick does not count.
  for (int i = 1; i <= 4; ++i) TickAt(0.2 * i);
  EXPECT_EQ(AutoPlaySuppressed, 1);
  ++BusyCount;
  TickAt(1.5);
  --BusyCount;
  ExpectTitles("Vandrel Manager");
  EXPECT_EQ(AutoPlaySuppressed, 1);
  EXPECT_EQ(PollTicks, 12);
  TickAt(1.75);
  EXPECT_EQ(AutoPlaySuppressed, 0);
  EXPECT_EQ(PollTicks, 0);
  ExpectTitles("Vandrel 343kps");  // 600 KB over 1.75 s
}

TEST_F(TimerLoopTest, TimerRunsFromTheMessageLoopEvery250Ms) {
  Create();
  vcl::test::Elapse(1000);  // four ticks
  EXPECT_EQ(PollTicks, 12);
  vcl::test::Elapse(250);
  EXPECT_EQ(PollTicks, 0);
  vcl::test::Elapse(13 * 250);
  EXPECT_EQ(PollTicks, 0);
}

}  // namespace
}  // namespace vandwin
