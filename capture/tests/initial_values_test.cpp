// The values VANDCAP's globals hold when the program is loaded, before anything (a reset
// function among them) has run: this binary's only test runs in a process of its own.
#include <gtest/gtest.h>

#include <limits>

#include "aspi.h"
#include "capture_engine.h"
#include "capture_main.h"
#include "capunt.h"
#include "statform.h"
#include "wave.h"

namespace vandcap {
namespace {

TEST(VandcapAtLoad, GlobalsHoldTheirStartingValues) {
  using namespace vandcap;
  EXPECT_EQ(CapForm, nullptr);
  EXPECT_EQ(StatusForm, nullptr);
  EXPECT_EQ(BusyCount, 0);
  EXPECT_EQ(LastDriveState, 0);
  EXPECT_FALSE(TocValid);
  EXPECT_EQ(CaptureToc.entry_count, 0);
  EXPECT_EQ(CaptureDir, "");
  EXPECT_EQ(LastEstimate, 0);
  EXPECT_EQ(DiscId, 0u);
  EXPECT_EQ(CaptureCommandLine, "");
  EXPECT_EQ(CaptureCancelled, 0);
  EXPECT_EQ(PumpReady, 1) << "the first progress step serves the message queue";
  EXPECT_FALSE(ProgressText);
  EXPECT_EQ(AspiEntry, 0u);
  EXPECT_EQ(AspiTarget, 0);
  EXPECT_EQ(AspiHostAdapter, 0);
  EXPECT_FALSE(SrbBlock.allocated());
  EXPECT_FALSE(AudioBlock.allocated());
  EXPECT_FALSE(ThunkBlock.allocated());
  EXPECT_EQ(HeapAvailable, std::numeric_limits<int32_t>::max());
}

}  // namespace
}  // namespace vandcap
