// VANDCAP's start-up in one process: the three start-up messages, the windows it creates, and
// the drive that its command line selects.
#include <optional>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "win/user.h"

namespace vandcap {
namespace {

class StartupTest : public testing::ProgramTest {
 protected:
  // The start-up ends in one message of this kind and text, and with no window of its own.
  // While it is open no window has the program's title, so a second copy starting then runs.
  void ExpectOnlyMessage(vcl::TMsgDlgType kind, const std::string& text) {
    win::HWND titled = 1;
    vcl::test::Dialogs().Answer(vcl::mrOk, [&] { titled = win::FindWindow(nullptr, kWindowTitle); });
    EXPECT_EQ(CaptureMain(""), 0);
    EXPECT_EQ(titled, 0);
    ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
    const auto& shown = vcl::test::DialogLog()[0].shown;
    EXPECT_EQ(shown.kind, kind);
    EXPECT_EQ(shown.text, text);
    EXPECT_EQ(shown.buttons, vcl::mbOK);
    EXPECT_EQ(CapForm, nullptr);
    EXPECT_EQ(StatusForm, nullptr);
  }
};

TEST_F(StartupTest, WithoutExtensionsTheDriverMessageNotTheMemoryMessage) {
  ExpectOnlyMessage(vcl::mtCustom, "Vandrel CD-ROM device driver must be loaded.");
}

TEST_F(StartupTest, OnlyAForeignDriveGivesTheDriverMessage) {
  cd().AddDrive(common::testing::Drive('D', "VN-UMBA", "1.00", cdrom::DriverKind::kForeign));
  cd().InstallExtensions();
  ExpectOnlyMessage(vcl::mtCustom, "Vandrel CD-ROM device driver must be loaded.");
}

TEST_F(StartupTest, LowMemoryGivesTheMemoryMessageAndKeepsNoBlock) {
  AddDrive('D', cdrom::MakeAudioDisc(3));
  cd().InstallExtensions();
  win::control::DosMemory().fail_allocation_number = 2;
  ExpectOnlyMessage(vcl::mtError, "Not enough low DOS memory for to access CD-ROM driver.");
  EXPECT_EQ(win::control::AllocatedBlockCount(), 0);
}

TEST_F(StartupTest, VersionMismatchQuotesTheVersionAsReported) {
  cd().maker_driver().version = "1.6b$junk";
  AddDrive('D', cdrom::MakeAudioDisc(3));
  cd().InstallExtensions();
  ExpectOnlyMessage(vcl::mtCustom, "Version mismatch - Vandrel driver version 1.6b found.\rVersion 1.64 required.");
}

TEST_F(StartupTest, AcceptedDriverShowsTheCaptureWindowAndHidesTheProgressWindow) {
  AddDrive('D', cdrom::MakeAudioDisc(3));
  cd().InstallExtensions();
  win::PostQuitMessage(0);  // ends the message loop at once
  EXPECT_EQ(CaptureMain("D"), 0);
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  EXPECT_EQ(vcl::Application->Title(), "Vandrel Audio Capture");
  ASSERT_NE(CapForm, nullptr);
  ASSERT_NE(StatusForm, nullptr);
  EXPECT_EQ(vcl::Application->MainForm(), CapForm);
  EXPECT_TRUE(CapForm->Visible());
  EXPECT_FALSE(StatusForm->Visible());
  EXPECT_EQ(win::FindWindow(nullptr, "Vandrel Audio Capture"), CapForm->Handle());
}

TEST(WantedDrive, FirstCharacterOfTheFirstWordAsItStands) {
  EXPECT_EQ(WantedDrive(""), std::nullopt);
  EXPECT_EQ(WantedDrive(" \t\r\n"), std::nullopt);
  EXPECT_EQ(WantedDrive("D"), 3);
  EXPECT_EQ(WantedDrive("  E: F"), 4);
  EXPECT_EQ(WantedDrive("\001e"), 'e' - 'A');
  EXPECT_EQ(WantedDrive("\xE4"), 0xE4 - 'A');
}

// With the drives D and E, the command line picks the drive that the window starts on.
TEST_F(StartupTest, CommandLineSelectsTheDrive) {
  struct Case {
    const char* command_line;
    char drive;
  };
  const Case cases[] = {
      {"D", 'D'}, {"E:", 'E'}, {"E", 'E'}, {"e", 'D'}, {"Z", 'D'}, {"", 'D'}, {"C", 'D'}, {"E junk", 'E'},
  };
  AddDrive('D', cdrom::MakeAudioDisc(2));
  AddDrive('E', cdrom::MakeAudioDisc(5));
  cd().InstallExtensions();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    common::CurrentDrive = 0;
    win::PostQuitMessage(0);
    EXPECT_EQ(CaptureMain(c.command_line), 0);
    ASSERT_NE(CapForm, nullptr);
    EXPECT_EQ(common::CurrentDrive, c.drive - 'A');
    EXPECT_EQ(CapForm->DriveCb->SelectedText(), std::string(1, c.drive) + ":");
    EXPECT_EQ(CapForm->TrackCb->Items().Count(), c.drive == 'D' ? 2 : 5);
    vcl::test::Reset();
    CapForm = nullptr;
    StatusForm = nullptr;
  }
}

}  // namespace
}  // namespace vandcap
