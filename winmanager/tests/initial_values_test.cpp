// The values VANDWIN's globals hold when the program is loaded, before anything (a reset
// function among them) has run: this binary's only test runs in a process of its own.
#include <gtest/gtest.h>

#include "audio_pages.h"
#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/models.h"
#include "common/realmode_calls.h"
#include "hirestime.h"
#include "vanderr.h"
#include "vandtest.h"

namespace vandwin {
namespace {

TEST(VandwinAtLoad, GlobalsHoldTheirStartingValues) {
  using namespace vandwin;
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(ErrForm, nullptr);
  EXPECT_EQ(BusyCount, 0);
  EXPECT_EQ(StartMinimized, 0);
  for (uint8_t state : DriveStates) EXPECT_EQ(state, 0);
  EXPECT_EQ(DiscChanged, 1) << "the CD Audio page reads the disc at its first tick";
  EXPECT_EQ(LastRate, 0);
  EXPECT_EQ(PollTicks, 8) << "the first drive poll comes on the fifth tick";
  EXPECT_EQ(AutoPlaySuppressed, 1) << "the discs already in at the start are not started";
  EXPECT_EQ(LastLeftVolume, 0);
  EXPECT_EQ(LastRightVolume, 0);
  EXPECT_EQ(AudioState, 0xFFFF) << "not evaluated yet";
  EXPECT_EQ(AudioStateText, "");
  EXPECT_EQ(FirstAudioTrack, 1);
  EXPECT_EQ(LastAudioTrack, 1);
  EXPECT_EQ(AudioTrackCount, 0);
  EXPECT_EQ(AudioEndLba, 0);
  EXPECT_EQ(QChannelInfo.track, 0);
  EXPECT_EQ(AudioToc.entry_count, 0);
  EXPECT_EQ(TimerDeviceEntry, 0u);
  EXPECT_EQ(ReadCost, 0.0L);
  EXPECT_EQ(LastSampleTime, 0.0L);
  EXPECT_EQ(LastKb, 0);

  // The shared units'.
  EXPECT_EQ(common::DriveCount, 0);
  EXPECT_EQ(common::CurrentDrive, 0);
  EXPECT_FALSE(common::LowMemoryFlag);
  EXPECT_FALSE(common::RequestBlock.allocated());
  EXPECT_EQ(common::DriverVersion, "");
  EXPECT_EQ(common::ModelClass, 1);
  EXPECT_EQ(common::SelectorIncrement, 0);
}

}  // namespace
}  // namespace vandwin
