// Audio play on the clock: busy bit, pause and stop, Q-channel, scans.
#include "fixture.h"

namespace cdrom_test {
namespace {

using namespace cdrom;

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
  EXPECT_EQ(Play('D', kTrack2, 2250), kStatusDone | kStatusBusy);
  EXPECT_EQ(QChannel(), (std::vector<uint8_t>{12, 0x01, 0x02, 0x01, 0, 0, 0, 0, 0, 32, 0}));
  EXPECT_EQ(last_status, kStatusDone | kStatusBusy);

  realmode::AdvanceTestClock(1400);  // 105 frames
  EXPECT_EQ(QChannel(), (std::vector<uint8_t>{12, 0x01, 0x02, 0x01, 0, 1, 30, 0, 0, 33, 30}));
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 105);
  // Every request carries the busy bit while audio plays, a failing one too.
  EXPECT_EQ(Input('D', {0x42}), ErrorStatus(kErrorUnknownCommand) | kStatusBusy);
  EXPECT_EQ(Input('E', {kIoctlDeviceStatus, 0, 0, 0, 0}), kStatusDone);  // another drive is idle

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
  EXPECT_EQ(Stop('D'), kStatusDone);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kPaused);
  std::vector<uint8_t> status = AudioStatus();
  EXPECT_EQ(last_status, kStatusDone);
  EXPECT_EQ(status[1], kAudioPaused);
  EXPECT_EQ(BlockDword(3), kTrack2);
  EXPECT_EQ(BlockDword(7), kTrack2 + 2250);

  realmode::AdvanceTestClock(5000);  // paused: the position stands
  EXPECT_EQ(QChannel()[5], 1);
  EXPECT_EQ(last_status, kStatusDone);

  EXPECT_EQ(Stop('D'), kStatusDone);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_EQ(AudioStatus(), (std::vector<uint8_t>{15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Stop('D'), kStatusDone);  // stopping a stopped drive is harmless
}

TEST_F(AudioTest, ResumeGoesOnFromThePause) {
  Play('D', kTrack2, 2250);
  realmode::AdvanceTestClock(1000);
  Stop('D');
  realmode::AdvanceTestClock(3000);
  EXPECT_EQ(Send('D', {13, 0, kCommandResumeAudio}), kStatusDone | kStatusBusy);
  realmode::AdvanceTestClock(1000);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 150);
  Stop('D');
  Stop('D');
  EXPECT_EQ(Send('D', {13, 0, kCommandResumeAudio}), ErrorStatus(kErrorGeneralFailure));
}

TEST_F(AudioTest, PlayStopsByItselfAtTheEnd) {
  Play('D', kTrack2, 75);
  realmode::AdvanceTestClock(999);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kPlaying);
  realmode::AdvanceTestClock(1);
  EXPECT_EQ(AudioStatus()[1], 0);  // stopped, not paused
  EXPECT_EQ(last_status, kStatusDone);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 75);

  // A play of the disc's last sectors ends at the lead-out.
  Play('D', 27000 - 10, 1000);
  realmode::AdvanceTestClock(1000);
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_EQ(QChannel()[2], 0x12);
}

TEST_F(AudioTest, ScansMoveTenTimesFasterUntilStopped) {
  EXPECT_EQ(Play('D', kTrack2, 0, kAddressScanForward), kStatusDone | kStatusBusy);
  realmode::AdvanceTestClock(1000);
  EXPECT_EQ(sys.PlayPosition('D'), kTrack2 + 750);
  EXPECT_EQ(Stop('D'), kStatusDone);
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
  EXPECT_EQ(Play('F', 0, 0, kAddressScanForward), ErrorStatus(kErrorGeneralFailure));  // the maker's only
  EXPECT_EQ(Play('E', 0, 75), ErrorStatus(kErrorGeneralFailure));                       // a data track
  EXPECT_EQ(Play('D', 27000, 75), ErrorStatus(kErrorSectorNotFound));
  EXPECT_EQ(Play('D', 0x00000200, 75, kAddressRedBook), kStatusDone | kStatusBusy);  // Red Book 00:02:00 is sector 0
  EXPECT_EQ(sys.PlayPosition('D'), 0u);
}

TEST_F(AudioTest, DiscChangeStopsPlay) {
  Play('D', kTrack2, 2250);
  sys.OpenDoor('D');
  EXPECT_EQ(sys.PlayModeOf('D'), PlayMode::kStopped);
  EXPECT_EQ(Stop('D'), kStatusDone);
}

}  // namespace
}  // namespace cdrom_test
