// Audio play on the clock: busy bit, pause and stop, Q-channel, scans.
#include <algorithm>
#include <array>

#include "cdrom/analog_output.h"
#include "fixture.h"
#include "test_support/assertions.h"

namespace cdrom {
namespace {

using namespace testing;

constexpr uint32_t kTrack2 = 2250;  // drive D: 12 audio tracks of 2250 sectors (30 s)

class AudioTest : public CdromTest {
 protected:
  void SetUp() override {
    CdromTest::SetUp();
    StandardMachine();
  }
  std::vector<uint8_t> QChannel(char letter = 'D') {
    last_status = Input(letter, {kIoctlAudioQChannel, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return Block(11);
  }
  std::vector<uint8_t> AudioStatus() {
    last_status = Input('D', {kIoctlAudioStatus, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    return Block(11);
  }
  uint16_t last_status = 0;
};

TEST_F(AudioTest, PlayIsBusyAndQChannelFollowsTheClock) {
  EXPECT_HEX_EQ(Play('D', kTrack2, 2250), kStatusDone | kStatusBusy);
  EXPECT_EQ(QChannel(), (std::vector<uint8_t>{12, 0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 32, 0}));
  EXPECT_HEX_EQ(last_status, kStatusDone | kStatusBusy);

  realmode::AdvanceTestClock(1400);  // 105 sectors
  EXPECT_EQ(QChannel(), (std::vector<uint8_t>{12, 0x01, 0x02, 0x01, 0, 1, 30, 0, 0, 33, 30}));
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 105);
  // Every request carries the busy bit while audio plays, a failing one too.
  EXPECT_HEX_EQ(Input('D', {0x42}), ErrorStatus(kErrorUnknownCommand) | kStatusBusy);
  EXPECT_HEX_EQ(Input('E', {kIoctlDeviceStatus, 0, 0, 0, 0}), kStatusDone);  // another drive is idle

  // Track numbers come in BCD; the disc time runs on past a minute.
  Play('D', 11 * 2250, 2250);
  realmode::AdvanceTestClock(2000);
  std::vector<uint8_t> q = QChannel();
  EXPECT_EQ(q[2], 0x12);
  EXPECT_EQ(std::vector<uint8_t>(q.begin() + 4, q.end()), (std::vector<uint8_t>{0, 2, 0, 0, 5, 34, 0}));
}

TEST_F(AudioTest, StopPausesThenClears) {
  Play('D', kTrack2, 2250);
  realmode::AdvanceTestClock(1000);
  EXPECT_HEX_EQ(Stop('D'), kStatusDone);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kPaused);
  std::vector<uint8_t> status = AudioStatus();
  EXPECT_HEX_EQ(last_status, kStatusDone);
  EXPECT_EQ(status[1], kAudioStatusPaused);
  EXPECT_EQ(BlockDword(3), kTrack2);
  EXPECT_EQ(BlockDword(7), kTrack2 + 2250);

  realmode::AdvanceTestClock(5000);  // paused: the position stands
  EXPECT_EQ(QChannel()[5], 1);
  EXPECT_HEX_EQ(last_status, kStatusDone);

  EXPECT_HEX_EQ(Stop('D'), kStatusDone);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_EQ(AudioStatus(), (std::vector<uint8_t>{15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_HEX_EQ(Stop('D'), kStatusDone);  // stopping a stopped drive is harmless
}

TEST_F(AudioTest, ResumeGoesOnFromThePause) {
  Play('D', kTrack2, 2250);
  realmode::AdvanceTestClock(1000);
  Stop('D');
  realmode::AdvanceTestClock(3000);
  EXPECT_HEX_EQ(Send('D', {13, 0, kCommandResumeAudio}), kStatusDone | kStatusBusy);
  realmode::AdvanceTestClock(1000);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 150);
  Stop('D');
  Stop('D');
  EXPECT_HEX_EQ(Send('D', {13, 0, kCommandResumeAudio}), ErrorStatus(kErrorGeneralFailure));
}

TEST_F(AudioTest, PlayStopsByItselfAtTheEnd) {
  Play('D', kTrack2, 75);
  realmode::AdvanceTestClock(999);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kPlaying);
  realmode::AdvanceTestClock(1);
  EXPECT_EQ(AudioStatus()[1], 0);  // stopped, not paused
  EXPECT_HEX_EQ(last_status, kStatusDone);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 75);

  // A play of the disc's last sectors ends at the lead-out.
  Play('D', 27000 - 10, 1000);
  realmode::AdvanceTestClock(1000);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_EQ(QChannel()[2], 0x12);
}

TEST_F(AudioTest, ScansMoveTenTimesFasterUntilStopped) {
  EXPECT_HEX_EQ(Play('D', kTrack2, 0, kAddressScanForward), kStatusDone | kStatusBusy);
  realmode::AdvanceTestClock(1000);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 750);
  EXPECT_HEX_EQ(Stop('D'), kStatusDone);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 750);

  Play('D', kTrack2, 0, kAddressScanBackward);
  realmode::AdvanceTestClock(200);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 - 150);
  realmode::AdvanceTestClock(60000);  // runs into the start of the disc and stops there
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_EQ(sys.PlayPosition('D'), 0u);
}

TEST_F(AudioTest, PlayErrors) {
  sys.InsertDisc('F', MakeAudioDisc(2));
  EXPECT_HEX_EQ(Play('F', 0, 0, kAddressScanForward), ErrorStatus(kErrorGeneralFailure));  // the maker's only
  EXPECT_HEX_EQ(Play('E', 0, 75), ErrorStatus(kErrorGeneralFailure));                      // a data track
  EXPECT_HEX_EQ(Play('D', 27000, 75), ErrorStatus(kErrorSectorNotFound));
  // Red Book 00:02:00 is sector 0
  EXPECT_HEX_EQ(Play('D', 0x00000200, 75, kAddressRedBook), kStatusDone | kStatusBusy);
  EXPECT_EQ(sys.PlayPosition('D'), 0u);
}

TEST_F(AudioTest, DiscChangeStopsPlay) {
  Play('D', kTrack2, 2250);
  sys.OpenDoor('D');
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_HEX_EQ(Stop('D'), kStatusDone);
}

}  // namespace
}  // namespace cdrom

namespace cdrom {
namespace {

using namespace testing;

// The analog output: each side takes the input its control names at its volume.
TEST(AnalogOutput, EachSideTakesItsInputAtItsVolume) {
  std::array<uint8_t, kRawSectorSize> sector{};
  GenerateAudioSector(1000, sector);
  auto in = [&](std::size_t frame, int channel) {
    return static_cast<int16_t>(sector[frame * 4 + channel * 2] | (sector[frame * 4 + channel * 2 + 1] << 8));
  };
  struct Case {
    OutputChannels channels;
    int left_input, left_volume, right_input, right_volume;  // input -1: silent
  };
  const Case cases[] = {
      {kDefaultChannels, 0, 255, 1, 255},
      {{{{1, 0x80}, {0, 0x40}, {2, 0}, {3, 0}}}, 1, 0x80, 0, 0x40},  // swapped, turned down
      {{{{0, 200}, {0, 200}, {2, 0}, {3, 0}}}, 0, 200, 0, 200},      // the left on both sides
      {{{{2, 255}, {1, 0}, {0, 255}, {1, 255}}}, -1, 0, -1, 0},      // input 2 is empty; volume 0 is silent
  };
  for (const Case& c : cases) {
    std::array<int16_t, kSamplesPerSector> out{};
    MixAnalogOutput(c.channels, sector, out);
    for (std::size_t frame : {0u, 1u, 300u, 587u}) {
      const int left = c.left_input < 0 ? 0 : in(frame, c.left_input) * c.left_volume / 255;
      const int right = c.right_input < 0 ? 0 : in(frame, c.right_input) * c.right_volume / 255;
      EXPECT_EQ(out[frame * 2], left) << "frame " << frame;
      EXPECT_EQ(out[frame * 2 + 1], right) << "frame " << frame;
    }
  }
}

// The listener gives a sector of output for every 1/75 s: what played, silence before the
// play began and while it is paused.
TEST_F(AudioTest, TheListenerHearsWhatPlaysOnTheClock) {
  AnalogListener listener('D');
  std::vector<int16_t> heard;
  realmode::AdvanceTestClock(200);  // 15 sectors of silence
  listener.Take(sys, heard);
  EXPECT_EQ(heard, std::vector<int16_t>(15 * kSamplesPerSector, 0));

  Play('D', kTrack2, 2250);
  realmode::AdvanceTestClock(400);  // 30 sectors of the track
  heard.clear();
  listener.Take(sys, heard);
  ASSERT_EQ(heard.size(), 30 * kSamplesPerSector);
  std::array<uint8_t, kRawSectorSize> sector{};
  std::array<int16_t, kSamplesPerSector> expected{};
  for (uint32_t s = 0; s < 30; ++s) {
    GenerateAudioSector(kTrack2 + s, sector);
    MixAnalogOutput(kDefaultChannels, sector, expected);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin() + s * kSamplesPerSector)) << s;
  }

  Stop('D');  // paused
  realmode::AdvanceTestClock(400);
  heard.clear();
  listener.Take(sys, heard);
  EXPECT_EQ(heard, std::vector<int16_t>(30 * kSamplesPerSector, 0));
}

}  // namespace
}  // namespace cdrom
