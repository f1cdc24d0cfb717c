// The Audio Setup page: the drive's channel settings shown as lists, volume and balance, the
// user's changes written back to the drive, "Reset Defaults", and the timer's refresh.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "audio_pages.h"
#include "cdrom/analog_output.h"
#include "common/cdrom_access.h"
#include "realmode/clock.h"
#include "vandwin_fixture.h"

namespace vandwin {
namespace {

using Channels = cdrom::OutputChannels;

class AudioSetupTest : public testing::VandwinTest {
 protected:
  // Drive D with the given channel settings, the window created and the page shown.
  void ShowPageWith(const Channels& channels) {
    cdrom::DriveState d = common::testing::Drive('D');
    d.channels = channels;
    CreateMainWindow({d});
    Form1->TabSet1->UserSelectTab(kAudioSetupPage);
    cd().ClearLog();
  }
  Channels& DriveChannels() { return cd().drive('D').channels; }
  static Channels Volumes(uint8_t left, uint8_t right) { return {{{0, left}, {1, right}, {2, 0}, {3, 0}}}; }
  // The 8 bytes of every audio channel control request sent.
  std::vector<std::vector<uint8_t>> ChannelWrites() const {
    std::vector<std::vector<uint8_t>> writes;
    for (const auto& r : cdrom_->log())
      if (r.command() == cdrom::kCommandIoctlOutput && r.control_code() == cdrom::kIoctlAudioChannelControl)
        writes.emplace_back(r.block.begin() + 1, r.block.end());
    return writes;
  }
  // One refresh as the timer runs it while the page is shown.
  static void TimerTick() {
    BusyScope busy;
    RefreshAudioSetupPage();
  }
  static int Volume() { return Form1->VolumeSl->Value(); }
  static int Balance() { return Form1->BalSl->Value(); }
};

TEST(ApplyBalanceTest, LouderOutputCarriesTheVolumeAndHalvesRoundToEven) {
  struct Case {
    int volume, balance, left, right;
  } const cases[] = {
      {255, 100, 255, 255},
      {255, 50, 255, 128},  // 127.5 goes to the even 128
      {101, 50, 101, 50},   // 50.5 goes to the even 50
      {255, 150, 128, 255},
      {200, 0, 200, 0},
      {200, 200, 0, 200},
      {0, 30, 0, 0},
      // Pairs whose product lies a hair from a half: the extended-precision result decides.
      {45, 70, 45, 32},
      {45, 130, 32, 45},
      {50, 59, 50, 29},
      {75, 14, 75, 10},
      {75, 82, 75, 62},
  };
  for (const Case& c : cases) {
    common::ChannelSettings s{{1, 9, 0, 9, 2, 7, 3, 6}};
    ApplyBalance(s, c.volume, c.balance);
    EXPECT_EQ(s.volume(0), c.left) << c.volume << "/" << c.balance;
    EXPECT_EQ(s.volume(1), c.right) << c.volume << "/" << c.balance;
    // Only the two volumes change.
    EXPECT_EQ(s.input(0), 1);
    EXPECT_EQ(s.input(1), 0);
    EXPECT_EQ(s.input(2), 2);
    EXPECT_EQ(s.volume(3), 6);
  }
}

TEST_F(AudioSetupTest, SlidersLieWhereTheFormPlacesThem) {
  ShowPageWith(Volumes(255, 255));
  struct Case {
    TSlider* slider;
    int left, top, width, height;
  } const cases[] = {{Form1->VolumeSl, 8, 20, 133, 21}, {Form1->BalSl, 8, 65, 133, 21}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.slider->Left(), c.left);
    EXPECT_EQ(c.slider->Top(), c.top);
    EXPECT_EQ(c.slider->Width(), c.width);
    EXPECT_EQ(c.slider->Height(), c.height);
  }
}

TEST_F(AudioSetupTest, EnteringThePageShowsTheDrivesSettings) {
  struct Case {
    Channels channels;
    int volume, balance, left_item, right_item;
  } const cases[] = {
      {Volumes(255, 128), 255, 50, 0, 0},
      {Volumes(128, 255), 255, 150, 0, 0},
      {Volumes(255, 243), 255, 95, 0, 0},  // near the centre, yet not snapped to it
      {Volumes(3, 2), 3, 67, 0, 0},        // 66.7 rounds up
      {Volumes(2, 3), 3, 133, 0, 0},
      {Volumes(0, 0), 0, 100, 0, 0},
      {Volumes(200, 200), 200, 100, 0, 0},
      {Volumes(200, 59), 200, 29, 0, 0},  // 59 / 200 * 100 lies just below 29.5 in extended precision
      {Volumes(59, 200), 200, 171, 0, 0},
      {{{{1, 255}, {0, 255}, {2, 0}, {3, 0}}}, 255, 100, 1, 1},   // sources crossed: "Right" and "Left"
      {{{{7, 255}, {1, 255}, {2, 0}, {3, 0}}}, 255, 100, -1, 0},  // a source the list does not offer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.channels[0].volume) << "/" << int(c.channels[1].volume));
    StartNextCase();
    ShowPageWith(c.channels);
    EXPECT_EQ(Volume(), c.volume);
    EXPECT_EQ(Balance(), c.balance);
    EXPECT_EQ(Form1->OutLeftCb->ItemIndex(), c.left_item);
    EXPECT_EQ(Form1->OutRightCb->ItemIndex(), c.right_item);
    EXPECT_EQ(LastLeftVolume, c.channels[0].volume);
    EXPECT_EQ(LastRightVolume, c.channels[1].volume);
    EXPECT_TRUE(ChannelWrites().empty());  // showing the settings sends nothing back
  }
}

TEST_F(AudioSetupTest, MovingTheSlidersSetsTheVolumesAndKeepsTheOtherOutputs) {
  ShowPageWith({{{0, 255}, {1, 255}, {1, 77}, {0, 66}}});
  Form1->BalSl->SetValue(50);  // as the user drags it
  EXPECT_EQ(DriveChannels(), (Channels{{{0, 255}, {1, 128}, {1, 77}, {0, 66}}}));
  Form1->VolumeSl->SetValue(101);
  EXPECT_EQ(DriveChannels(), (Channels{{{0, 101}, {1, 50}, {1, 77}, {0, 66}}}));
  EXPECT_EQ(LastLeftVolume, 101);
  EXPECT_EQ(LastRightVolume, 50);
  Form1->BalSl->SetValue(175);  // the balance takes the louder output's volume from the drive
  EXPECT_EQ(DriveChannels(), (Channels{{{0, 25}, {1, 101}, {1, 77}, {0, 66}}}));
}

TEST_F(AudioSetupTest, BalanceNearTheCentreSnapsToIt) {
  // clang-format off
  struct Case {
    int moved_to, shown, left, right, writes;
  } const cases[] = {
      {90, 100, 255, 255, 2},  // the snap runs the handler once more: the same settings twice
      {110, 100, 255, 255, 2},
      {95, 100, 255, 255, 2},
      {89, 89, 255, 227, 1},
      {111, 111, 227, 255, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moved_to);
    StartNextCase();
    ShowPageWith(Volumes(255, 255));
    Form1->BalSl->SetValue(40);
    cd().ClearLog();
    Form1->BalSl->SetValue(static_cast<int16_t>(c.moved_to));
    EXPECT_EQ(Balance(), c.shown);
    EXPECT_EQ(DriveChannels()[0].volume, c.left);
    EXPECT_EQ(DriveChannels()[1].volume, c.right);
    auto writes = ChannelWrites();
    ASSERT_EQ(writes.size(), static_cast<size_t>(c.writes));
    EXPECT_EQ(writes.front(), writes.back());
  }
}

TEST_F(AudioSetupTest, SilentDriveIgnoresTheBalanceButTakesAVolume) {
  ShowPageWith(Volumes(0, 0));
  Form1->BalSl->SetValue(50);
  EXPECT_TRUE(ChannelWrites().empty());
  EXPECT_EQ(DriveChannels(), Volumes(0, 0));
  Form1->VolumeSl->SetValue(200);  // with the balance as shown
  EXPECT_EQ(DriveChannels(), Volumes(200, 100));
}

TEST_F(AudioSetupTest, OutputListsChooseTheSourcesAndKeepTheVolumes) {
  ShowPageWith({{{0, 200}, {1, 100}, {2, 5}, {3, 6}}});
  Form1->OutLeftCb->UserPick(1);  // "Right"
  EXPECT_EQ(DriveChannels(), (Channels{{{1, 200}, {1, 100}, {2, 5}, {3, 6}}}));
  Form1->OutRightCb->UserPick(1);  // "Left"
  EXPECT_EQ(DriveChannels(), (Channels{{{1, 200}, {0, 100}, {2, 5}, {3, 6}}}));
  Form1->OutRightCb->UserPick(0);  // "Right"
  EXPECT_EQ(DriveChannels()[1].input, 1);
}

// What the page sets is what the drive's audio socket gives out while a track plays.
TEST_F(AudioSetupTest, ThePlayedTrackIsHeardWithTheVolumeAndSourcesSet) {
  ShowPageWith(Volumes(255, 255));
  cd().drive('D').disc = cdrom::MakeAudioDisc(2);
  Form1->OutLeftCb->UserPick(1);   // the left socket takes the disc's right channel
  Form1->OutRightCb->UserPick(1);  // and the right socket its left
  Form1->BalSl->SetValue(50);      // the right side at half
  Form1->VolumeSl->SetValue(200);
  const cdrom::OutputChannels set = DriveChannels();
  ASSERT_EQ(set[0], (cdrom::ChannelControl{1, 200}));
  ASSERT_EQ(set[1], (cdrom::ChannelControl{0, 100}));

  cdrom::AnalogListener listener('D');
  ASSERT_TRUE(common::DrvPlayAudio(300, 150));
  realmode::AdvanceTestClock(1000);
  std::vector<int16_t> heard;
  listener.Take(cd(), heard);
  ASSERT_EQ(heard.size(), 75 * cdrom::kSamplesPerSector);
  std::array<uint8_t, cdrom::kRawSectorSize> sector{};
  for (uint32_t s : {0u, 40u, 74u}) {
    cdrom::GenerateAudioSector(300 + s, sector);
    for (std::size_t frame : {0u, 100u, 587u}) {
      auto in = [&](int channel) {
        return static_cast<int16_t>(sector[frame * 4 + channel * 2] | (sector[frame * 4 + channel * 2 + 1] << 8));
      };
      const std::size_t at = s * cdrom::kSamplesPerSector + frame * 2;
      EXPECT_EQ(heard[at], in(1) * 200 / 255) << "sector " << s << " frame " << frame;
      EXPECT_EQ(heard[at + 1], in(0) * 100 / 255) << "sector " << s << " frame " << frame;
    }
  }
}

TEST_F(AudioSetupTest, ResetDefaultsSendsTheDefaultsAndShowsThem) {
  ShowPageWith({{{1, 10}, {0, 90}, {2, 5}, {3, 6}}});
  ++BusyCount;  // the button acts whatever the program is doing
  Form1->Button1->UserClick();
  --BusyCount;
  EXPECT_EQ(DriveChannels(), (Channels{{{0, 255}, {1, 255}, {0, 0}, {0, 0}}}));
  EXPECT_EQ(ChannelWrites().size(), 1u);  // the sliders' own changes send nothing more
  EXPECT_EQ(Volume(), 255);
  EXPECT_EQ(Balance(), 100);
  EXPECT_EQ(Form1->OutLeftCb->SelectedText(), "Left");
  EXPECT_EQ(Form1->OutRightCb->SelectedText(), "Right");
  EXPECT_EQ(LastLeftVolume, 255);
  EXPECT_EQ(LastRightVolume, 255);
  EXPECT_EQ(BusyCount, 0);
}

TEST_F(AudioSetupTest, ChangesMadeByTheProgramItselfSendNothing) {
  ShowPageWith({{{0, 200}, {1, 100}, {2, 5}, {3, 6}}});
  BusyScope busy;
  Form1->VolumeSl->SetValue(30);
  Form1->BalSl->SetValue(170);
  Form1->OutLeftCb->UserPick(1);
  Form1->OutRightCb->UserPick(1);
  EXPECT_TRUE(cd().log().empty());
  EXPECT_EQ(DriveChannels(), (Channels{{{0, 200}, {1, 100}, {2, 5}, {3, 6}}}));
}

TEST_F(AudioSetupTest, RefreshShowsVolumesThatChangedElsewhereOnly) {
  ShowPageWith(Volumes(255, 255));
  // The user's own change is not shown again: 10 at balance 33 sends 10 and 3, which the display
  // rule would show as balance 30.
  Form1->BalSl->SetValue(33);
  Form1->VolumeSl->SetValue(10);
  ASSERT_EQ(DriveChannels(), Volumes(10, 3));
  TimerTick();
  EXPECT_EQ(Balance(), 33);
  EXPECT_EQ(Volume(), 10);

  // Sources changed elsewhere without a volume change: the page stays as it is.
  DriveChannels()[0].input = 1;
  TimerTick();
  EXPECT_EQ(Form1->OutLeftCb->ItemIndex(), 0);

  // Another program changes a volume: the next tick shows everything the drive reports.
  DriveChannels()[1].volume = 5;
  cd().ClearLog();
  TimerTick();
  EXPECT_EQ(Volume(), 10);
  EXPECT_EQ(Balance(), 50);
  EXPECT_EQ(Form1->OutLeftCb->ItemIndex(), 1);
  EXPECT_EQ(LastRightVolume, 5);
  EXPECT_TRUE(ChannelWrites().empty());  // showing raises the sliders' events, which send nothing

  // A change of the left volume alone shows as well.
  DriveChannels()[0].volume = 4;
  TimerTick();
  EXPECT_EQ(Volume(), 5);
  EXPECT_EQ(Balance(), 120);
}

TEST_F(AudioSetupTest, RefusedReadSendsNothingBack) {
  ShowPageWith({{{0, 200}, {1, 100}, {2, 5}, {3, 6}}});
  cd().SetFault({.command = cdrom::kCommandIoctlInput, .control_code = cdrom::kIoctlAudioChannelInfo});
  Form1->VolumeSl->SetValue(50);
  Form1->BalSl->SetValue(20);
  Form1->OutLeftCb->UserPick(1);
  Form1->OutRightCb->UserPick(1);
  EXPECT_TRUE(ChannelWrites().empty());
  EXPECT_EQ(DriveChannels(), (Channels{{{0, 200}, {1, 100}, {2, 5}, {3, 6}}}));
}

}  // namespace
}  // namespace vandwin
