// The CD Audio page: audio tracks found in the table of contents, the player's states with their
// buttons and texts, and the play, pause, stop, track and scan buttons against a playing drive.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "audio_pages.h"
#include "vandwin_fixture.h"

namespace vandwin {
namespace {

// At 75 sectors a second a track is 2250 sectors long, so a 12-track disc ends at sector 26999.
constexpr uint32_t kTrackSectors = 30 * 75;  // the ready-made discs' tracks: 30 seconds each

// The sector is converted with common::LbaToMsf, and its frame, second and minute are placed in an
// MsfAddress whose fourth byte is 0.
common::MsfAddress SectorTime(int32_t sector) {
  common::MsfTime t{};
  common::LbaToMsf(sector, t);
  return {t.frame, t.second, t.minute, 0};
}

// A table of contents of tracks 1000 sectors long with the given control bytes.
common::TocRecord MakeToc(const std::vector<uint8_t>& controls) {
  // The record is zero-initialised, so entries past entry_count stay zero.
  common::TocRecord toc{};
  toc.entry_count = static_cast<uint16_t>(controls.size());
  toc.first_track = 1;
  toc.last_track = static_cast<uint8_t>(controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    toc.entries[i].track = static_cast<uint8_t>(i + 1);
    toc.entries[i].control = controls[i];
    // Track i+1 starts at sector i*1000, so track 1 starts at 0 and track 3 at 2000.
    toc.entries[i].start = SectorTime(static_cast<int32_t>(i * 1000));
  }
  // The lead-out follows the last track directly: three tracks put it at 3000.
  toc.lead_out = SectorTime(static_cast<int32_t>(controls.size() * 1000));
  return toc;
}

// The count is last minus first plus one, so a data track between audio tracks is counted. With no
// audio tracks, first lands one past the table (3 for two data tracks, 1 for an empty table), last
// and count stay 0, and AudioEndLba keeps its earlier value.
TEST(AudioTracksTest, FirstAndLastAudioTrackOfTheTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> controls;
    int first, last, count;
    int32_t end;
  } const cases[] = {
      {"audio only", {0x00, 0x00, 0x00}, 1, 3, 3, 2999},
      {"data track first", {0x40, 0x00, 0x00, 0x00}, 2, 4, 3, 3999},
      {"data between audio counts, four-channel audio is audio", {0x80, 0xC0, 0x10}, 1, 3, 3, 2999},
      {"data only keeps the old end", {0x40, 0xC0}, 3, 0, 0, 1234},
      {"empty table", {}, 1, 0, 0, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The globals are reset for each case, and AudioEndLba is then set to 1234 to show whether
    // FindAudioTracks writes it.
    ResetCdAudioGlobals();
    AudioEndLba = 1234;
    AudioToc = MakeToc(c.controls);
    FindAudioTracks();
    EXPECT_EQ(FirstAudioTrack, c.first);
    EXPECT_EQ(LastAudioTrack, c.last);
    EXPECT_EQ(AudioTrackCount, c.count);
    EXPECT_EQ(AudioEndLba, c.end);
  }
}

// A track ends one sector before the next track's start, and the last track ends one sector before
// the lead-out. Track 0 and any track past last_track give 0.
TEST(AudioTracksTest, TrackEndIsTheSectorBeforeTheNextStart) {
  common::TocRecord toc = MakeToc({0, 0, 0});
  EXPECT_EQ(TrackEndLba(0, toc), 0);
  EXPECT_EQ(TrackEndLba(1, toc), 999);
  EXPECT_EQ(TrackEndLba(2, toc), 1999);
  EXPECT_EQ(TrackEndLba(3, toc), 2999);  // the last track ends before the lead-out
  EXPECT_EQ(TrackEndLba(4, toc), 0);
  // A disc that reports more tracks than the table holds: the end is never read past entry 99.
  common::TocRecord big = MakeToc(std::vector<uint8_t>(99, 0));
  // last_track claims 120 tracks while 99 entries are filled. Track 99 still ends at 98999, one
  // sector before the lead-out at 99000.
  big.last_track = 120;
  EXPECT_EQ(TrackEndLba(98, big), 98 * 1000 - 1);
  EXPECT_EQ(TrackEndLba(99, big), 99 * 1000 - 1);
}

class CdAudioTest : public testing::VandwinTest {
 protected:
  // Drive D holding `disc`, the window created and the page shown (not yet refreshed).
  void ShowPageWith(std::shared_ptr<const cdrom::Disc> disc, bool door_open = false) {
    cdrom::DriveState d = common::testing::Drive('D');
    d.disc = std::move(disc);
    d.door_open = door_open;
    CreateMainWindow({d});
    Form1->TabSet1->UserSelectTab(kCdAudioPage);
    // The log is cleared, so the tests see only the requests sent after the page was entered.
    cd().ClearLog();
  }
  // One refresh as the timer runs it while the page is shown.
  static void Tick() {
    BusyScope busy;
    RefreshCdAudioPage();
  }
  // The simulated drive plays on with the test clock at 75 sectors a second; 3000 ms moves it 225
  // sectors.
  static void Elapse(int64_t ms) { realmode::AdvanceTestClock(ms); }

  // The labels come in this order: track count, playing time, disc remaining, current track,
  // position in the track, track remaining.
  static std::vector<std::string> Labels() {
    std::vector<std::string> texts;
    for (vcl::TLabel* l : {Form1->cdNumTrack, Form1->cdPlaytime, Form1->cdRemain, Form1->cdCurTrack, Form1->cdTrackAt,
                           Form1->cdTrkRemain})
      texts.push_back(l->Caption());
    return texts;
  }
  // '1' for each enabled button: play, stop, pause, track back, scan back, scan forward, track forward.
  static std::string Enabled() {
    std::string on;
    for (vcl::TBitBtn* b :
         {Form1->cdPlay, Form1->cdStop, Form1->cdPause, Form1->cdTBack, Form1->cdFBack, Form1->cdFFor, Form1->cdTFor})
      on += b->Enabled() ? '1' : '0';
    return on;
  }

  // STOP AUDIO carries no fields, so it is recorded with mode FFh. PlayFrom uses mode 0, and
  // PrintTo makes gtest failures readable.
  struct Play {
    uint8_t mode;
    uint32_t start, count;
    friend bool operator==(const Play&, const Play&) = default;
    friend void PrintTo(const Play& p, std::ostream* os) {
      if (p.mode == 0xFF) {
        *os << "STOP AUDIO";
      } else {
        *os << "PLAY AUDIO from " << p.start << " for " << p.count;
        if (p.mode != cdrom::kAddressHsg) *os << " in mode " << unsigned{p.mode};
      }
    }
  };
  // The audio requests sent: PLAY AUDIO with its fields, STOP AUDIO as mode FFh.
  std::vector<Play> AudioRequests() const {
    std::vector<Play> sent;
    for (const auto& r : cdrom_->log()) {
      // Reads a little-endian 32-bit value from the request header.
      auto dword = [&r](size_t at) {
        return uint32_t{r.header[at]} | uint32_t{r.header[at + 1]} << 8 | uint32_t{r.header[at + 2]} << 16 |
               uint32_t{r.header[at + 3]} << 24;
      };
      // Header byte 13 holds the addressing mode, bytes 14 to 17 the start sector and bytes 18 to
      // 21 the sector count.
      if (r.command() == cdrom::kCommandPlayAudio) sent.push_back({r.header[13], dword(14), dword(18)});
      if (r.command() == cdrom::kCommandStopAudio) sent.push_back({0xFF, 0, 0});
    }
    return sent;
  }
  // The count is end minus start. The default end is 26999, so PlayFrom(0) asks for 26999 sectors,
  // and PlayFrom(225) for 26774.
  static Play PlayFrom(uint32_t start, uint32_t end = 12 * kTrackSectors - 1) { return {0, start, end - start}; }
  static constexpr Play kStop{0xFF, 0, 0};

  cdrom::PlayMode Mode() { return cd().PlayModeOf('D'); }

  // The stored position `sectors` into `track` of a disc of 30-second tracks.
  static void SetPosition(int track, int32_t sectors) {
    common::MsfTime t{};
    common::FramesToMsf(sectors, t);
    QChannelInfo.track = static_cast<uint8_t>(track);
    QChannelInfo.track_time = {t.frame, t.second, t.minute, 0};
    QChannelInfo.disc_time = SectorTime((track - 1) * static_cast<int32_t>(kTrackSectors) + sectors);
  }
  // Reads back the disc time that SetPosition or the last refresh stored.
  static int32_t PositionLba() { return common::MsfToLba(QChannelInfo.disc_time); }

  static void MouseDown(vcl::TBitBtn* b) { b->UserMouseDown(5, 5); }
  static void MouseUp(vcl::TBitBtn* b) { b->UserMouseUp(5, 5); }
};

// Before the first refresh the labels are empty and all seven buttons are enabled. When stopped,
// only play and the two track buttons are enabled. The 26999 sectors, about 359.99 seconds, are
// shown as 05:59.
TEST_F(CdAudioTest, FirstRefreshShowsTheStoppedDiscAtItsFirstTrack) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  EXPECT_EQ(Labels(), std::vector<std::string>(6, ""));
  EXPECT_EQ(Enabled(), "1111111");
  Tick();
  EXPECT_EQ(AudioState, kAudioStopped);
  EXPECT_EQ(Labels(), (std::vector<std::string>{"12 Audio Tracks", "Playing time 05:59", "05:59 remaining",
                                                "Current Track 01", "Stopped at 00:00", "00:29 remaining"}));
  EXPECT_EQ(Enabled(), "1001001");
  EXPECT_EQ(AudioEndLba, 12 * static_cast<int32_t>(kTrackSectors) - 1);
}

// A mixed disc starts at track 02, since its track 1 holds data. A door that is open, a data disc
// and an empty drive all disable every button.
TEST_F(CdAudioTest, StateOfTheDriveAndItsDisc) {
  struct Case {
    const char* name;
    std::shared_ptr<const cdrom::Disc> disc;
    bool door_open;
    uint16_t state;
    std::vector<std::string> labels;
    std::string enabled;
  } const cases[] = {
      {"door open", cdrom::MakeAudioDisc(12), true, kAudioDoorOpen, {"Insert Disc", "", "", "", "", ""}, "0000000"},
      {"data disc",
       cdrom::MakeDataDisc("DATA"),
       false,
       kAudioNoTracks,
       {"No audio tracks.", "", "", "", "", ""},
       "0000000"},
      {"no disc", nullptr, false, kAudioNoTracks, {"No audio tracks.", "", "", "", "", ""}, "0000000"},
      {"mixed disc",
       cdrom::MakeMixedDisc("MIX", 9),
       false,
       kAudioStopped,
       {"9 Audio Tracks", "Playing time 04:29", "04:29 remaining", "Current Track 02", "Stopped at 00:00",
        "00:29 remaining"},
       "1001001"},
      {"one track",
       cdrom::MakeAudioDisc(1),
       false,
       kAudioStopped,
       {"1 Audio Tracks", "Playing time 00:29", "00:29 remaining", "Current Track 01", "Stopped at 00:00",
        "00:29 remaining"},
       "1001001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    ShowPageWith(c.disc, c.door_open);
    Tick();
    EXPECT_EQ(AudioState, c.state);
    EXPECT_EQ(Labels(), c.labels);
    EXPECT_EQ(Enabled(), c.enabled);
  }
}

TEST_F(CdAudioTest, PlayPauseResumeAndStop) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  Form1->cdPlay->UserClick();
  // Play starts at the stored position, sector 0, and runs to AudioEndLba.
  EXPECT_EQ(AudioRequests(), std::vector<Play>{PlayFrom(0)});  // the last sector of the audio is left out
  Tick();
  EXPECT_EQ(AudioState, kAudioPlaying);
  // While playing, everything except play is enabled.
  EXPECT_EQ(Enabled(), "0111111");
  Elapse(3000);
  Tick();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"12 Audio Tracks", "Playing time 05:59", "05:56 remaining",
                                                "Current Track 01", "Playing at 00:03", "00:26 remaining"}));

  cd().ClearLog();
  Form1->cdPause->UserClick();
  // Pause sends STOP AUDIO only. The position that the next tick reads is kept for the resume.
  EXPECT_EQ(AudioRequests(), std::vector<Play>{kStop});
  Tick();
  Elapse(2000);
  Tick();
  EXPECT_EQ(AudioState, kAudioPaused);
  // While paused, only play and stop are enabled, so the track and scan buttons cannot move the
  // position.
  EXPECT_EQ(Enabled(), "1100000");
  EXPECT_EQ(Form1->cdTrackAt->Caption(), "Paused at 00:03");

  cd().ClearLog();
  Form1->cdPlay->UserClick();  // from the paused position
  // 3000 ms of play is 225 sectors, and play resumes there.
  EXPECT_EQ(AudioRequests(), std::vector<Play>{PlayFrom(225)});
  Tick();
  EXPECT_EQ(Form1->cdTrackAt->Caption(), "Playing at 00:03");

  cd().ClearLog();
  Form1->cdStop->UserClick();
  // Stop sends STOP AUDIO twice, leaves the drive stopped, and sets the stored position back to
  // sector 0.
  EXPECT_EQ(AudioRequests(), (std::vector<Play>{kStop, kStop}));
  EXPECT_EQ(Mode(), cdrom::PlayMode::kStopped);
  Tick();
  EXPECT_EQ(AudioState, kAudioStopped);
  EXPECT_EQ(Form1->cdTrackAt->Caption(), "Stopped at 00:00");
  EXPECT_EQ(PositionLba(), 0);
}

// The position at the pause is the one the paused tick reads from the drive: no tick ran while
// the drive played on from sector 0 to 225.
TEST_F(CdAudioTest, PlayAfterPauseResumesWhereTheDrivePaused) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  Form1->cdPlay->UserClick();
  Tick();
  ASSERT_EQ(PositionLba(), 0);
  Elapse(3000);
  Form1->cdPause->UserClick();
  Tick();
  ASSERT_EQ(AudioState, kAudioPaused);
  cd().ClearLog();
  Form1->cdPlay->UserClick();
  EXPECT_EQ(AudioRequests(), std::vector<Play>{PlayFrom(225)});
}

// Stop while paused puts both the track and the position back to the start of the first audio
// track.
TEST_F(CdAudioTest, StopWhilePausedResetsThePosition) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  // While stopped, track forward only moves the stored position, so play then starts in track 2.
  Form1->cdTFor->UserClick();
  Form1->cdPlay->UserClick();
  Tick();
  Elapse(4000);
  Form1->cdPause->UserClick();
  Tick();
  ASSERT_EQ(AudioState, kAudioPaused);
  EXPECT_EQ(Form1->cdCurTrack->Caption(), "Current Track 02");
  cd().ClearLog();
  Form1->cdStop->UserClick();
  EXPECT_EQ(AudioRequests(), (std::vector<Play>{kStop, kStop}));
  Tick();
  EXPECT_EQ(AudioState, kAudioStopped);
  EXPECT_EQ(Form1->cdCurTrack->Caption(), "Current Track 01");
  EXPECT_EQ(PositionLba(), 0);
}

// 150 sectors are two seconds. At 149 sectors into track 5, track back goes to track 4; at 150 it
// goes to the start of track 5; track 1 stays at track 1.
TEST_F(CdAudioTest, TrackBackWithinTheFirstTwoSecondsGoesToTheTrackBefore) {
  // clang-format off
  struct Case {
    int track;
    int32_t sectors;
    int to_track;
  } const cases[] = {
      {5, 149, 4}, {5, 150, 5}, {1, 100, 1},
      {0, 0, 1},     // a failed reading left no track: the first audio track
      {110, 0, 12},  // a reading in the lead-out: the last audio track
  };
  // clang-format on
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track * 1000 + c.sectors);
    SetPosition(c.track, c.sectors);
    Form1->cdTBack->UserClick();
    EXPECT_EQ(QChannelInfo.track, c.to_track);
    EXPECT_EQ(common::MsfToFrames(QChannelInfo.track_time), 0);
    EXPECT_EQ(PositionLba(), (c.to_track - 1) * static_cast<int32_t>(kTrackSectors));
  }
  EXPECT_TRUE(AudioRequests().empty());  // stopped: the position only waits for Play
}

// The track buttons stay within audio tracks 2 to 4: forward three times gives 3, 4, 4, and back
// four times gives 3, 2, 2, 2.
TEST_F(CdAudioTest, StoppedTrackButtonsStepWithinTheAudioTracks) {
  ShowPageWith(cdrom::MakeMixedDisc("MIX", 3));  // data track 1, audio tracks 2 to 4
  Tick();
  std::vector<int> tracks;
  auto click = [&](vcl::TBitBtn* b) {
    b->UserClick();
    tracks.push_back(QChannelInfo.track);
  };
  for (int i = 0; i < 3; ++i) click(Form1->cdTFor);
  for (int i = 0; i < 4; ++i) click(Form1->cdTBack);
  EXPECT_EQ(tracks, (std::vector<int>{3, 4, 4, 3, 2, 2, 2}));
  Tick();
  EXPECT_EQ(Form1->cdCurTrack->Caption(), "Current Track 02");
}

TEST_F(CdAudioTest, TrackButtonsWhilePlayingRestartPlayAtTheTrack) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  Form1->cdPlay->UserClick();
  Tick();
  Elapse(5000);
  Tick();
  cd().ClearLog();
  Form1->cdTFor->UserClick();
  // While playing, a track button stops the drive and plays again from the new track's start,
  // sector 2250.
  EXPECT_EQ(AudioRequests(), (std::vector<Play>{kStop, PlayFrom(kTrackSectors)}));
  Elapse(1000);  // 75 sectors into track 2: back goes to track 1
  Tick();
  EXPECT_EQ(Form1->cdCurTrack->Caption(), "Current Track 02");
  cd().ClearLog();
  Form1->cdTBack->UserClick();
  EXPECT_EQ(AudioRequests(), (std::vector<Play>{kStop, PlayFrom(0)}));
  EXPECT_EQ(Mode(), cdrom::PlayMode::kPlaying);

  // Playing the last track: track forward does nothing.
  Form1->cdStop->UserClick();
  Tick();
  // The position is 75 sectors into the last track, so play starts in track 12.
  SetPosition(12, 75);
  Form1->cdPlay->UserClick();
  Tick();
  ASSERT_EQ(AudioState, kAudioPlaying);
  ASSERT_EQ(QChannelInfo.track, 12);
  cd().ClearLog();
  Form1->cdTFor->UserClick();
  // On the last track, track forward sends nothing and the track stays at 12.
  EXPECT_TRUE(AudioRequests().empty());
  EXPECT_EQ(QChannelInfo.track, 12);
}

// Pressing a scan button sends PLAY AUDIO with count 0 from the position, with byte 13 set to 2
// forward or 3 back. Releasing it sends STOP AUDIO and then plays from where the scan reached; 750
// sectors in one second is ten times 75.
TEST_F(CdAudioTest, ScanRunsWhileTheButtonIsHeldAndPlayGoesOnFromWhereItGot) {
  struct Case {
    vcl::TBitBtn* TForm1::*button;
    uint8_t mode;
    uint32_t from, reached;
  } const cases[] = {
      {&TForm1::cdFFor, 2, 3000, 3000 + 750},  // ten times play speed for one second
      {&TForm1::cdFBack, 3, 3000, 3000 - 750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    StartNextCase();
    ShowPageWith(cdrom::MakeAudioDisc(12));
    Tick();
    // Sector 750 of track 2 is disc sector 2250+750 = 3000, the start of both cases.
    SetPosition(2, 750);
    Form1->cdPlay->UserClick();
    Tick();
    cd().ClearLog();
    vcl::TBitBtn* button = Form1->*c.button;
    MouseDown(button);
    EXPECT_EQ(AudioRequests(), (std::vector<Play>{{c.mode, c.from, 0}}));
    Elapse(1000);
    MouseUp(button);
    EXPECT_EQ(AudioRequests(), (std::vector<Play>{{c.mode, c.from, 0}, kStop, PlayFrom(c.reached)}));
    EXPECT_EQ(PositionLba(), static_cast<int32_t>(c.reached));
    EXPECT_EQ(Mode(), cdrom::PlayMode::kPlaying);
  }
}

// When the drive is not playing, a press sends nothing. The release still stops, reads the drive's
// position and plays from it, which is 0 and not the stored track 3.
TEST_F(CdAudioTest, PressNotPlayingScansNothingButReleaseStillPlays) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  SetPosition(3, 0);
  Form1->cdFForMouseDown(Form1->cdFFor, vcl::mbLeft, 0, 5, 5);
  EXPECT_TRUE(AudioRequests().empty());
  // The drive reports where it stands (the start of the disc); play runs from there.
  Form1->cdFForMouseUp(Form1->cdFFor, vcl::mbLeft, 0, 5, 5);
  EXPECT_EQ(AudioRequests(), (std::vector<Play>{kStop, PlayFrom(0)}));
}

TEST_F(CdAudioTest, PlayToTheEndStopsAndKeepsTheLastPosition) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  // The position is 29 seconds into track 12, so 75 sectors before the audio ends. After 1.5
  // seconds in all, the play has run out.
  SetPosition(12, 29 * 75);
  Form1->cdPlay->UserClick();
  Tick();
  Elapse(500);
  Tick();
  const int32_t last_reading = PositionLba();
  EXPECT_GT(last_reading, 11 * static_cast<int32_t>(kTrackSectors) + 29 * 75);
  Elapse(1000);
  Tick();
  EXPECT_EQ(AudioState, kAudioStopped);
  // The position keeps the last reading taken while playing, sector 24750+2175 or later, and Play
  // resumes from it.
  EXPECT_EQ(PositionLba(), last_reading);
  EXPECT_EQ(Form1->cdTrackAt->Caption(), "Stopped at 00:29");
  EXPECT_EQ(Form1->cdTrkRemain->Caption(), "00:00 remaining");
  cd().ClearLog();
  Form1->cdPlay->UserClick();
  EXPECT_EQ(AudioRequests(), std::vector<Play>{PlayFrom(static_cast<uint32_t>(last_reading))});
}

// Play is refused at AudioEndLba, at a zero disc time before the program area, and with the door
// open.
TEST_F(CdAudioTest, PlaySendsNothingWithNothingToPlayOrWithTheDoorOpen) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  QChannelInfo.disc_time = SectorTime(AudioEndLba);  // at the end of the audio
  Form1->cdPlayClick(Form1->cdPlay);
  QChannelInfo.disc_time = {};  // before the program area
  Form1->cdPlayClick(Form1->cdPlay);
  SetPosition(1, 0);
  cd().OpenDoor('D');
  Tick();
  ASSERT_EQ(AudioState, kAudioDoorOpen);
  Form1->cdPlayClick(Form1->cdPlay);
  EXPECT_TRUE(AudioRequests().empty());
}

TEST_F(CdAudioTest, DoorAndDiscChanges) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  cd().OpenDoor('D');
  Tick();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"Insert Disc", "", "", "", "", ""}));
  EXPECT_EQ(Enabled(), "0000000");

  // A new disc: the drive poll notices it and asks the page to read it.
  cd().InsertDisc('D', cdrom::MakeMixedDisc("MIX", 9));
  // DiscChanged is set as the drive poll would set it. The tick reads the new disc and clears the
  // flag.
  DiscChanged = 1;
  Tick();
  EXPECT_EQ(DiscChanged, 0);
  EXPECT_EQ(AudioState, kAudioStopped);
  EXPECT_EQ(Labels()[0], "9 Audio Tracks");
  EXPECT_EQ(Labels()[3], "Current Track 02");
  EXPECT_EQ(Enabled(), "1001001");

  cd().InsertDisc('D', cdrom::MakeDataDisc("DATA"));
  DiscChanged = 1;
  Tick();
  EXPECT_EQ(AudioState, kAudioNoTracks);
  EXPECT_EQ(Labels(), (std::vector<std::string>{"No audio tracks.", "", "", "", "", ""}));
}

// The track count and playing time are written only when the player's state changes. Coming back
// to the page in the same state keeps "x" and "y", and starting play writes them again.
TEST_F(CdAudioTest, DiscLabelsAreWrittenOnAStateChangeOnly) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  Form1->cdNumTrack->SetCaption("x");
  Form1->cdPlaytime->SetCaption("y");
  // Leaving the page and coming back reads the disc again, in the same state.
  Form1->TabSet1->UserSelectTab(kDrivesPage);
  Form1->TabSet1->UserSelectTab(kCdAudioPage);
  Tick();
  EXPECT_EQ(Form1->cdNumTrack->Caption(), "x");
  EXPECT_EQ(Form1->cdPlaytime->Caption(), "y");
  Form1->cdPlay->UserClick();
  Tick();
  EXPECT_EQ(Form1->cdNumTrack->Caption(), "12 Audio Tracks");
  EXPECT_EQ(Form1->cdPlaytime->Caption(), "Playing time 05:59");
}

// A busy drive whose audio status word reports a pause counts as paused, not as playing.
TEST_F(CdAudioTest, DriveReportingPlayingAndPausedCountsAsPaused) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  // The drive's answer: busy (playing) with the audio status word 1 (paused).
  cd().SetFault({.control_code = cdrom::kIoctlAudioStatus,
                 .kind = cdrom::FaultKind::kReply,
                 .reply = {cdrom::kIoctlAudioStatus, 1, 0},
                 .status = cdrom::kStatusDone | cdrom::kStatusBusy});
  Tick();
  EXPECT_EQ(AudioState, kAudioPaused);
  EXPECT_EQ(Enabled(), "1100000");
  EXPECT_EQ(Form1->cdTrackAt->Caption().substr(0, 6), "Paused");
}

TEST_F(CdAudioTest, ADiscChangeThatThePollNoticesShowsInTheSameTick) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  // PollTicks at 12 makes this timer tick run the drive poll, so the poll and the page refresh
  // happen in the same tick.
  PollTicks = 12;
  Form1->Timer1Timer(Form1->Timer1);
  ASSERT_EQ(Form1->cdNumTrack->Caption(), "12 Audio Tracks");
  cd().InsertDisc('D', cdrom::MakeAudioDisc(3));
  PollTicks = 12;
  Form1->Timer1Timer(Form1->Timer1);
  EXPECT_EQ(Form1->cdNumTrack->Caption(), "3 Audio Tracks");
}

// A failed audio status read counts as stopped even though the drive still plays. A failed device
// status read counts as door closed even though the door is open.
TEST_F(CdAudioTest, FailedRequestsCountAsStoppedAndDoorClosed) {
  ShowPageWith(cdrom::MakeAudioDisc(12));
  Tick();
  Form1->cdPlay->UserClick();
  Tick();
  ASSERT_EQ(AudioState, kAudioPlaying);
  cd().SetFault({.control_code = cdrom::kIoctlAudioStatus});
  Tick();
  EXPECT_EQ(AudioState, kAudioStopped);
  EXPECT_EQ(Mode(), cdrom::PlayMode::kPlaying);
  cd().ClearFaults();
  cd().SetFault({.control_code = cdrom::kIoctlDeviceStatus});
  cd().OpenDoor('D');
  Tick();
  EXPECT_EQ(AudioState, kAudioStopped);
}

// The drive needs 1000 ms to spin up after a disc change. Until then the grid shows "Unknown", no
// tracks are known and Play sends nothing, so the old 12-track table is never used.
TEST_F(CdAudioTest, DiscSwappedWhileTheDriveSpinsUpIsNeverPlayedFromTheOldTable) {
  cdrom::DriveState d = common::testing::Drive('D');
  d.disc = cdrom::MakeAudioDisc(12);
  d.spinup_ms = 1000;
  CreateMainWindow({d});
  Form1->TabSet1->UserSelectTab(kCdAudioPage);
  auto timer_tick_with_poll = [] {
    PollTicks = 12;
    Form1->Timer1Timer(Form1->Timer1);
  };
  timer_tick_with_poll();  // the first pass, which starts nothing
  ASSERT_EQ(Form1->cdNumTrack->Caption(), "12 Audio Tracks");

  // A 3-track disc (6,750 sectors) goes in; the drive is not ready for a second.
  cd().InsertDisc('D', cdrom::MakeAudioDisc(3));
  cd().ClearLog();
  timer_tick_with_poll();
  EXPECT_EQ(Form1->DriveGrid->Cells(5, 1), "Unknown");
  EXPECT_EQ(AudioTrackCount, 0);
  EXPECT_EQ(Form1->cdNumTrack->Caption(), "No audio tracks.");
  EXPECT_EQ(Enabled(), "0000000");
  Form1->cdPlayClick(Form1->cdPlay);
  EXPECT_TRUE(AudioRequests().empty());

  // Spun up: the next pass reads the disc, starts it by AutoPlay, and the page shows it.
  Elapse(1000);
  timer_tick_with_poll();
  EXPECT_EQ(Form1->DriveGrid->Cells(5, 1), "Audio CD");
  EXPECT_EQ(Form1->cdNumTrack->Caption(), "3 Audio Tracks");
  // Once the drive is ready, AutoPlay plays the 3-track disc from sector 0 to 6749, one sector
  // before its end.
  EXPECT_EQ(AudioRequests(), (std::vector<Play>{PlayFrom(0, 3 * kTrackSectors - 1)}));
}

}  // namespace
}  // namespace vandwin
