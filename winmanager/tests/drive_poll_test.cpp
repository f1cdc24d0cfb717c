// The drive poll: its schedule, the Volume column, AutoPlay of data and audio discs, and the
// AutoPlay check box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio_pages.h"
#include "common/toc.h"
#include "dos/dos.h"
#include "drive_poll.h"
#include "test_support/assertions.h"
#include "vandwin_fixture.h"

namespace vandwin {

namespace {

namespace fs = std::filesystem;

// Fixture whose drive D is the host directory DISC, so files written under DISC show at the root
// of D:, and whose helpers read the drive grid, the request log and the started programs.
class DrivePollTest : public testing::VandwinTest {
 protected:
  void SetUp() override {
    VandwinTest::SetUp();
    // SUB exists so a test can make D:\SUB the current directory of D before a disc starts.
    fs::create_directories(HostPath("DISC/SUB"));
    dos::control::MapDrive('D', HostPath("DISC"), true);
  }
  // A null disc gives a drive with nothing in it.
  static cdrom::DriveState DriveWith(char letter, std::shared_ptr<const cdrom::Disc> disc) {
    cdrom::DriveState d = common::testing::Drive(letter);
    d.disc = std::move(disc);
    return d;
  }
  // Column 5 of the grid holds the volume; row 1 is the first drive passed to CreateMainWindow.
  std::string Volume(int row) const { return Form1->DriveGrid->Cells(5, row); }
  // Drive-information requests sent to a drive.
  int DriveInfoRequests(char letter) const {
    // The drive number in a record counts from A as 0, so 'H' is matched as 7; each matching
    // record adds one through the bool-to-int sum.
    int n = 0;
    for (const auto& r : cdrom_->log())
      n += r.drive == letter - 'A' && r.command() == cdrom::kCommandIoctlOutput && r.control_code() == 4 &&
           r.sub_function() == cdrom::kVendorGetDriveInfo;
    return n;
  }
  std::vector<std::string> Started() const {
    std::vector<std::string> started;
    for (const std::string& entry : win::control::Log())
      if (entry.starts_with("WinExec")) started.push_back(entry);
    return started;
  }
  // The pointers point into the log itself and hold only while the log is neither cleared nor
  // added to.
  std::vector<const cdrom::RequestRecord*> Plays() const {
    std::vector<const cdrom::RequestRecord*> plays;
    for (const auto& r : cdrom_->log())
      if (r.command() == cdrom::kCommandPlayAudio) plays.push_back(&r);
    return plays;
  }
  void WriteAutorun(const std::string& text) { WriteFile("DISC/AUTORUN.INF", text); }
  // Runs one poll at once instead of waiting for the timer, with BusyCount one higher during the
  // call and put back after it.
  void PollPass() {
    ++BusyCount;
    PollDrives();
    --BusyCount;
  }
};

// A single 100-sector data track whose sector 16 holds the given bytes and nothing else, so a test
// decides what the volume reader finds there.
std::shared_ptr<const cdrom::Disc> DiscWithSector16(const std::string& bytes) {
  return cdrom::DiscBuilder()
      .AddDataTrack(100)
      .SetSector(16, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
      .Build();
}

TEST_F(DrivePollTest, VolumeColumn) {
  cdrom::DriveState open_drive = DriveWith('H', cdrom::MakeDataDisc("OPEN"));
  open_drive.door_open = true;
  CreateMainWindow({DriveWith('D', cdrom::MakeDataDisc("MYDISC")),
                    DriveWith('E', cdrom::MakeDataDisc("ABCDEFGHIJKLMNOPQRST")),
                    DriveWith('F', cdrom::MakeAudioDisc(3)),
                    DriveWith('G', DiscWithSector16("\x01"
                                                    "BEA01xyz")),
                    open_drive, DriveWith('I', nullptr), DriveWith('J', cdrom::MakeDataDisc("MY DISC"))});
  // Before the first poll every row of the Volume column is blank.
  for (int row = 1; row <= 7; ++row) EXPECT_EQ(Volume(row), "");
  PollPass();
  EXPECT_EQ(Volume(1), "MYDISC");
  // A 20-letter name shows only its first 13 letters.
  EXPECT_EQ(Volume(2), "ABCDEFGHIJKLM");
  EXPECT_EQ(Volume(3), "Audio CD");
  EXPECT_EQ(Volume(4), "BEA01");
  EXPECT_EQ(Volume(5), "No Disc");
  EXPECT_EQ(DriveInfoRequests('H'), 0) << "an open door's drive information is not read";
  // Door closed on no disc: the data disc's table read before must not make it "Unknown".
  EXPECT_EQ(Volume(6), "No Disc");
  EXPECT_EQ(Volume(7), "MY");  // cut at its first blank
  // Reading other drives leaves drive D, number 3 counting A as 0, as the current drive.
  EXPECT_EQ(common::CurrentDrive, 3);

  // Nothing changed: three requests a drive, no sector read.
  cd().ClearLog();
  PollPass();
  // Seven drives: the five with a closed door and a disc take three requests each, 15, the open
  // and the empty drive take two each, 4, and one more request makes 20.
  EXPECT_EQ(cd().log().size(), 1u + 3u * 5 + 2u * 2);  // the open and the empty drive: two each
  EXPECT_EQ(Volume(5), "No Disc");
}

TEST_F(DrivePollTest, UnreadableSector16OfADataTrackIsUnknown) {
  CreateMainWindow({DriveWith('D', cdrom::MakeDataDisc("DATA"))});
  // Every long read fails, so sector 16 cannot be read.
  cd().SetFault({.command = cdrom::kCommandReadLong, .kind = cdrom::FaultKind::kError});
  PollPass();
  EXPECT_EQ(Volume(1), "Unknown");
  EXPECT_EQ(PollToc.entries[0].control, 0x40);
}

TEST_F(DrivePollTest, UnreadableSector16IsUnknownOnlyForControlByteExactly40h) {
  // The first track's control byte as the drive reports it (data track at 00:02:00).
  for (uint8_t control : {uint8_t{0x40}, uint8_t{0x60}, uint8_t{0xC0}}) {
    SCOPED_TRACE(int{control});
    // Each control byte gets a fresh window and drive.
    StartNextCase();
    CreateMainWindow({DriveWith('D', cdrom::MakeDataDisc("DATA"))});
    // AutoPlay is left on, so an empty play list comes from the kind of disc and not from
    // suppression.
    AutoPlaySuppressed = 0;
    cd().SetFault({.command = cdrom::kCommandReadLong, .kind = cdrom::FaultKind::kError});
    // The track-information reply is replaced so the drive reports the given control byte for
    // track 1.
    cd().SetFault({.control_code = cdrom::kIoctlAudioTrackInfo,
                   .kind = cdrom::FaultKind::kReply,
                   .reply = {cdrom::kIoctlAudioTrackInfo, 1, 0, 2, 0, 0, control}});
    PollPass();
    // Only 40h exactly gives "Unknown"; 60h and C0h, which also have bit 6 set, give "Audio CD".
    EXPECT_EQ(Volume(1), control == 0x40 ? "Unknown" : "Audio CD");
    EXPECT_TRUE(Plays().empty()) << "a disc of data tracks plays nothing";
  }
}

TEST_F(DrivePollTest, FirstPassOnTheFifthTickStartsNothing) {
  WriteAutorun("[autorun]\r\nopen=SETUP.EXE\r\n");
  WriteFile("DISC/SETUP.EXE", "MZ");
  CreateMainWindow({DriveWith('D', cdrom::MakeDataDisc("MYDISC"))});
  // Four ticks of 250 ms pass with no poll; the fifth tick, at 1250 ms, runs the first one.
  vcl::test::Elapse(4 * 250);
  EXPECT_EQ(Volume(1), "");
  vcl::test::Elapse(250);
  EXPECT_EQ(Volume(1), "MYDISC");
  // A disc already in the drive when the first poll runs counts as present at start, and its
  // AUTORUN.INF is not started.
  EXPECT_TRUE(Started().empty()) << "a disc in the drive at start is not started";
  EXPECT_EQ(AutoPlaySuppressed, 0);
  EXPECT_EQ(BusyCount, 0);
}

TEST_F(DrivePollTest, DataDiscInsertedLaterStartsItsAutorunCommandFromTheDiscRoot) {
  // The menu text "&Play Title" makes its shell command win over open=.
  WriteAutorun("[autorun]\r\nshell\\sym=&Play Title\r\nshell\\sym\\command=PLAYER.EXE\r\nopen=SETUP.EXE\r\n");
  WriteFile("DISC/PLAYER.EXE", "MZ");
  // D's current directory is made SUB, so the test shows the command is started from the disc root
  // and not from there.
  ASSERT_HEX_EQ(dos::SetCurrentDrive(3), dos::kErrorNone);
  ASSERT_HEX_EQ(dos::ChangeDirectory("D:\\SUB"), dos::kErrorNone);
  // A current directory longer than 64 characters comes back whole.
  const std::string deep = "VANDREL\\DIRECTRY\\SUBDIR01\\SUBDIR02\\SUBDIR03\\SUBDIR04\\SUBDIR05\\A";
  fs::create_directories(HostPath("VANDREL/DIRECTRY/SUBDIR01/SUBDIR02/SUBDIR03/SUBDIR04/SUBDIR05/A"));
  ASSERT_EQ(deep.size(), 63u);  // the longest that DOS keeps: 66 characters with "C:\\"
  ASSERT_HEX_EQ(dos::SetCurrentDrive(2), dos::kErrorNone);
  ASSERT_HEX_EQ(dos::ChangeDirectory("C:\\" + deep), dos::kErrorNone);
  CreateMainWindow({DriveWith('D', nullptr)});
  PollPass();
  cd().InsertDisc('D', cdrom::MakeDataDisc("MOVIE"));
  // Reset so the count shows one change for this single insertion.
  DiscChanged = 0;
  PollPass();
  EXPECT_EQ(Volume(1), "MOVIE");
  EXPECT_EQ(DiscChanged, 1);
  // The program is named from the root of D: although D's current directory is SUB.
  EXPECT_EQ(Started(), std::vector<std::string>{"WinExec D:\\PLAYER.EXE [show 1] (not run)"});
  // The current drive and directory are back.
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  std::string directory;
  // Reads the directory of the current drive, which must again be C after the poll.
  dos::GetCurrentDirectory(0, directory);
  EXPECT_EQ(directory, deep);
}

TEST_F(DrivePollTest, QuotedAutorunCommandStartsTheProgramOnTheDisc) {
  WriteAutorun("[autorun]\r\nopen=\"SETUP.EXE\"\r\n");
  WriteFile("DISC/SETUP.EXE", "MZ");
  CreateMainWindow({DriveWith('D', nullptr)});
  PollPass();
  cd().InsertDisc('D', cdrom::MakeDataDisc("MOVIE"));
  PollPass();
  // The quotes around the command are removed before it is started.
  EXPECT_EQ(Started(), std::vector<std::string>{"WinExec D:\\SETUP.EXE [show 1] (not run)"});
}

TEST_F(DrivePollTest, AutoPlayOffStartsNothing) {
  WriteAutorun("[autorun]\r\nopen=SETUP.EXE\r\n");
  CreateMainWindow({DriveWith('D', nullptr)});
  // One click turns AutoPlay off and stores "no" under the Autorun setting; a second click turns
  // it on again.
  Form1->AutoCb->UserClick();
  EXPECT_EQ(Form1->AutoPlayOn, 0);
  EXPECT_EQ(ReadSettingRaw("Autorun"), "no");
  PollPass();
  cd().InsertDisc('D', cdrom::MakeDataDisc("MOVIE"));
  PollPass();
  // With AutoPlay off the volume is still read; only the start is skipped.
  EXPECT_EQ(Volume(1), "MOVIE");
  EXPECT_TRUE(Started().empty());
  Form1->AutoCb->UserClick();
  EXPECT_EQ(Form1->AutoPlayOn, 1);
  EXPECT_EQ(ReadSettingRaw("Autorun"), "yes");
}

TEST_F(DrivePollTest, AutorunCommand) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no AUTORUN.INF
    std::string command;
  };
  // The section name is matched in any case; a shell\sym command is used only if it exists and its
  // text, with every & removed, contains both "Play" and "Title" with those capitals; otherwise
  // open= is used, its quotes are stripped, and it is cut to 63 characters.
  const Case cases[] = {
      {"no file", nullptr, ""},
      {"play title menu", "[AUTORUN]\r\nshell\\sym=&Play Title\r\nshell\\sym\\command=PLAYER.EXE /F\r\nopen=SETUP\r\n",
       "PLAYER.EXE /F"},
      {"other menu text", "[autorun]\r\nshell\\sym=Install\r\nshell\\sym\\command=PLAYER.EXE\r\nopen=SETUP.EXE\r\n",
       "SETUP.EXE"},
      {"Play without Title", "[autorun]\r\nshell\\sym=&Play\r\nshell\\sym\\command=P.EXE\r\nopen=O.EXE\r\n", "O.EXE"},
      {"Title without Play", "[autorun]\r\nshell\\sym=Title\r\nshell\\sym\\command=P.EXE\r\nopen=O.EXE\r\n", "O.EXE"},
      {"words are case-sensitive", "[autorun]\r\nshell\\sym=play title\r\nshell\\sym\\command=P.EXE\r\nopen=O.EXE\r\n",
       "O.EXE"},
      {"menu without its command", "[autorun]\r\nshell\\sym=Play the Title\r\nopen=O.EXE\r\n", "O.EXE"},
      {"every & goes before the words are sought",
       "[autorun]\r\nshell\\sym=P&lay T&itle\r\nshell\\sym\\command=P.EXE\r\n", "P.EXE"},
      {"quoted command", "[autorun]\r\nopen=\"SETUP.EXE /Q\"\r\n", "SETUP.EXE /Q"},
      {"lines ended by CR alone", "[autorun]\ricon=DISC.ICO\ropen=SETUP.EXE\r", "SETUP.EXE"},
      {"nothing to run", "[autorun]\r\nicon=DISC.ICO\r\n", ""},
      {"63 characters count", "[autorun]\r\nopen=ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ1234\r\n",
       "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so no case sees the file of the one before it.
    fs::remove(HostPath("DISC/AUTORUN.INF"));
    if (c.file != nullptr) WriteAutorun(c.file);
    EXPECT_EQ(ReadAutorunCommand("D:"), c.command);
  }
}

TEST_F(DrivePollTest, AudioDiscInsertedLaterIsReadForPlay) {
  CreateMainWindow({DriveWith('D', nullptr)});
  PollPass();
  // Cleared so a count of 3 afterwards shows that this pass read the table.
  AudioToc = {};
  cd().InsertDisc('D', cdrom::MakeAudioDisc(3));
  PollPass();
  EXPECT_EQ(Volume(1), "Audio CD");
  EXPECT_EQ(AudioToc.entry_count, 3) << "the audio AutoPlay reads the table of contents";
  // Play runs from the first audio track to one sector before the end of the last one.
  ASSERT_EQ(AudioTrackCount, 3);
  auto plays = Plays();
  ASSERT_EQ(plays.size(), 1u);
  int32_t start = common::MsfToLba(AudioToc.entry(FirstAudioTrack).start);
  cdrom::PlayAudioRequest play;
  // The request header is copied into a struct instead of being read in place.
  std::memcpy(&play, plays[0]->header.data(), sizeof play);
  EXPECT_EQ(uint32_t{play.start_sector}, static_cast<uint32_t>(start));  // packed: copied out
  EXPECT_EQ(uint32_t{play.sector_count}, static_cast<uint32_t>(TrackEndLba(LastAudioTrack, AudioToc) - start));
}

TEST_F(DrivePollTest, SecondDriveChangingWhileTheUserWorksWithTheFirst) {
  CreateMainWindow({DriveWith('D', cdrom::MakeDataDisc("FIRST")), DriveWith('E', nullptr)});
  PollPass();
  DiscChanged = 0;
  cd().InsertDisc('E', cdrom::MakeDataDisc("SECOND"));
  PollPass();
  EXPECT_EQ(Volume(1), "FIRST");
  EXPECT_EQ(Volume(2), "SECOND");
  EXPECT_EQ(DiscChanged, 1);
  // The poll reads drive E and leaves drive D as the current drive.
  EXPECT_EQ(common::CurrentDrive, 3);
  // While the door is open the cell reads "No Disc"; after it closes the disc is read again.
  cd().OpenDoor('E');
  PollPass();
  EXPECT_EQ(Volume(2), "No Disc");
  cd().CloseDoor('E');
  PollPass();
  // After the door closes the disc is read again.
  EXPECT_EQ(Volume(2), "SECOND");
}

}  // namespace
}  // namespace vandwin
