// The acceleration check box: its questions, the edits of C:\AUTOEXEC.BAT and the exit to DOS.
#include <gtest/gtest.h>

#include <string>

#include "acceleration.h"
#include "vandwin_fixture.h"

namespace vandwin {
namespace {

namespace fs = std::filesystem;

// The manager runs from C:\CDROM, and leaving Windows is replaced by a recorder, so tests see each
// exit request instead of ending the process.
class AccelerationTest : public testing::VandwinTest {
 protected:
  void SetUp() override {
    VandwinTest::SetUp();
    exits_.clear();
    fs::create_directories(HostPath("CDROM"));
    win::control::System().module_file_name = "C:\\CDROM\\VANDWIN.EXE";
    // Each request is stored as "program parameters" and the stub returns windows_ends_, so a test
    // can make Windows refuse to end.
    win::control::System().exit_windows = [this](const std::string& program, const std::string& parameters) {
      exits_.push_back(program + " " + parameters);
      return windows_ends_;
    };
  }
  // accelerated sets the maker driver's current state, which the box shows when the window is
  // created. adapter_ok false marks drive D's host adapter as unsuitable, and that adds a warning
  // before the confirmation question.
  void Create(bool accelerated, bool adapter_ok = true) {
    cd().maker_driver().acceleration_active = accelerated;
    cdrom::DriveState d = common::testing::Drive('D');
    d.host_adapter_suits_acceleration = adapter_ok;
    CreateMainWindow({d});
  }
  // Clicks the box with the answers given to the questions, in turn.
  void Click(std::initializer_list<int> answers) {
    // The answers are queued before the click and taken in the order in which the dialogs appear.
    for (int a : answers) vcl::test::Dialogs().Answer(a);
    Form1->AccelCb->UserClick();
  }
  void WriteAutoexec(const std::string& text) { WriteFile("AUTOEXEC.BAT", text); }
  std::string Autoexec() const { return ReadFile("AUTOEXEC.BAT"); }

  std::vector<std::string> exits_;
  bool windows_ends_ = true;
};

// The driver always starts in the opposite state, so each click switches to c.switch_on. A single
// Yes answers the one confirmation, because the adapter suits acceleration.
TEST_F(AccelerationTest, AutoexecEdits) {
  struct Case {
    const char* name;
    bool switch_on;
    std::string before, after;
  };
  const Case cases[] = {
      {"on: the manager's line gets /A", true, "C:\\CDROM\\VANDREL.EXE\r\n", "C:\\CDROM\\VANDREL.EXE /A\r\n"},
      {"off: the line without options goes", false, "C:\\CDROM\\VANDREL.EXE /A\r\n", ""},
      {"off: other options stay, written in upper case", false, "PATH C:\\DOS\r\nvandrel /a /m\r\n",
       "PATH C:\\DOS\r\nVANDREL  /M\r\n"},
      {"on: a lower-case line that holds /A is left alone", true, "c:\\cdrom\\vandrel.exe /a\r\n",
       "c:\\cdrom\\vandrel.exe /a\r\n"},
      {"off: a lower-case line goes", false, "c:\\cdrom\\vandrel.exe /a\r\n", ""},
      {"on: every such line", true, "VANDREL\r\n  C:\\CDROM\\VANDREL /M  \r\n",
       "VANDREL /A\r\n  C:\\CDROM\\VANDREL /M   /A\r\n"},
      {"off: consecutive lines all go", false, "VANDREL /A\r\nC:\\CDROM\\VANDREL /A\r\nECHO\r\n", "ECHO\r\n"},
      {"on: a remark is not the line; inserted after the extensions", true,
       "REM C:\\CDROM\\VANDREL /A\r\nC:\\DOS\\MSCDEX.EXE /D:MSCD001\r\nWIN\r\n",
       "REM C:\\CDROM\\VANDREL /A\r\nC:\\DOS\\MSCDEX.EXE /D:MSCD001\r\nC:\\CDROM\\VANDREL /A\r\nWIN\r\n"},
      {"on: after each extensions line", true, "LH CORELCDX /M:8\r\nMSCDEX\r\n",
       "LH CORELCDX /M:8\r\nC:\\CDROM\\VANDREL /A\r\nMSCDEX\r\nC:\\CDROM\\VANDREL /A\r\n"},
      {"on: a remarked extensions line is no insertion point", true, "@rem MSCDEX\r\n",
       "@rem MSCDEX\r\nC:\\CDROM\\VANDREL /A\r\n"},
      {"on: appended when there is no line to follow", true, "PATH C:\\DOS\r\n",
       "PATH C:\\DOS\r\nC:\\CDROM\\VANDREL /A\r\n"},
      {"on: an empty file", true, "", "C:\\CDROM\\VANDREL /A\r\n"},
      {"off: an empty file stays empty", false, "", ""},
      {"on: appended before the end-of-file mark, which stays last", true, "PATH C:\\DOS\r\n\x1A",
       "PATH C:\\DOS\r\nC:\\CDROM\\VANDREL /A\r\n\x1A"},
      {"on: a mark at the end of a line goes to a line of its own", true, "C:\\DOS\\MSCDEX.EXE\x1A",
       "C:\\DOS\\MSCDEX.EXE\r\nC:\\CDROM\\VANDREL /A\r\n\x1A"},
      {"on: lines after the mark are never read", true, "ECHO\r\n\x1A\r\nVANDREL\r\nMSCDEX\r\n",
       "ECHO\r\nC:\\CDROM\\VANDREL /A\r\n\x1A\r\nVANDREL\r\nMSCDEX\r\n"},
      {"on: LF line ends stay", true, "PATH C:\\DOS\nMSCDEX\n", "PATH C:\\DOS\nMSCDEX\nC:\\CDROM\\VANDREL /A\n"},
      {"off: LF line ends stay", false, "VANDREL /A /M\nECHO\n", "VANDREL  /M\nECHO\n"},
      {"on: a tab-indented remark is a remark", true, "\tREM VANDREL\r\n",
       "\tREM VANDREL\r\nC:\\CDROM\\VANDREL /A\r\n"},
      {"off: a long line keeps its end", false, "VANDREL /A /M " + std::string(150, 'X') + "\r\n",
       "VANDREL  /M " + std::string(150, 'X') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // StartNextCase resets the fixture for each table row before that row's file is written.
    StartNextCase();
    WriteAutoexec(c.before);
    Create(!c.switch_on);
    Click({vcl::mrYes});
    EXPECT_EQ(Autoexec(), c.after);
    // There is exactly one exit per case: VANDREL.EXE from the manager's directory, with /A to
    // switch on and /D to switch off.
    ASSERT_EQ(exits_.size(), 1u);
    EXPECT_EQ(exits_[0], c.switch_on ? "C:\\CDROM\\VANDREL.EXE /A" : "C:\\CDROM\\VANDREL.EXE /D");
    // The box ends in the state the user chose, since Windows accepted the exit.
    EXPECT_EQ(Form1->AccelCb->Checked(), c.switch_on);
  }
}

TEST_F(AccelerationTest, ManagerInADirectoryWhoseNameHoldsRem) {
  // A path such as C:\PREMIUM is no remark: switching off finds the line that switching on wrote.
  fs::create_directories(HostPath("PREMIUM"));
  win::control::System().module_file_name = "C:\\PREMIUM\\VANDWIN.EXE";
  WriteAutoexec("MSCDEX\r\n");
  Create(false);
  Click({vcl::mrYes});
  // Switching on writes the manager's directory followed by VANDREL without .EXE, so the same text
  // must be found again when switching off.
  EXPECT_EQ(Autoexec(), "MSCDEX\r\nC:\\PREMIUM\\VANDREL /A\r\n");
  ASSERT_TRUE(Form1->AccelCb->Checked());
  Click({vcl::mrYes});  // switch off
  EXPECT_EQ(Autoexec(), "MSCDEX\r\n");
}

// When the warning is declined, only one dialog appears and the box stays clear. When the warning
// is accepted and the confirmation declined, two dialogs appear, and the file, the exits and the
// busy count are all left as they were.
TEST_F(AccelerationTest, QuestionsAndDeclinedAnswers) {
  WriteAutoexec("VANDREL\r\n");
  Create(false, /*adapter_ok=*/false);
  Click({vcl::mrNo});  // the host-adapter warning, declined: nothing more
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.kind, vcl::mtWarning);
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.buttons, vcl::mbYes | vcl::mbNo);
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.text.substr(0, 55),
            "Installation detected a programmed I/O SCSI controller.");
  EXPECT_FALSE(Form1->AccelCb->Checked());

  vcl::test::ClearDialogLog();
  Click({vcl::mrYes, vcl::mrNo});  // warning accepted, switch-on declined
  ASSERT_EQ(vcl::test::DialogLog().size(), 2u);
  EXPECT_EQ(vcl::test::DialogLog()[1].shown.kind, vcl::mtConfirmation);
  EXPECT_EQ(vcl::test::DialogLog()[1].shown.text,
            "Enabling acceleration requires changes to your system files. Update and restart Windows now?");
  EXPECT_FALSE(Form1->AccelCb->Checked());
  EXPECT_EQ(Autoexec(), "VANDREL\r\n");
  EXPECT_TRUE(exits_.empty());
  // The busy count that is raised during the click returns to zero on the declined path as well.
  EXPECT_EQ(BusyCount, 0);
}

// When the switch-off is declined, the file is never opened, so a missing AUTOEXEC.BAT goes
// unreported.
TEST_F(AccelerationTest, DecliningTheSwitchOffTouchesNoFile) {
  Create(true);  // no C:\AUTOEXEC.BAT at all: a file access would be reported
  Click({vcl::mrNo});
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.kind, vcl::mtConfirmation);
  EXPECT_EQ(vcl::test::DialogLog()[0].shown.text,
            "Disabling acceleration requires changes to your system files. Update and restart Windows now?");
  EXPECT_TRUE(Form1->AccelCb->Checked());
  EXPECT_FALSE(fs::exists(HostPath("AUTOEXEC.BAT")));
}

// With no AUTOEXEC.BAT, the open fails and shows as an exception report in the second dialog.
// Windows is not asked to end, and the file is not created.
TEST_F(AccelerationTest, MissingAutoexecIsReportedAndWindowsStays) {
  Create(false);
  Click({vcl::mrYes});
  ASSERT_EQ(vcl::test::DialogLog().size(), 2u);
  EXPECT_TRUE(vcl::test::DialogLog()[1].shown.exception_report);
  EXPECT_EQ(vcl::test::DialogLog()[1].shown.text, "Cannot open file C:\\AUTOEXEC.BAT");
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(Form1->AccelCb->Checked()) << "the box keeps the state the user gave it";
  EXPECT_FALSE(fs::exists(HostPath("AUTOEXEC.BAT")));
}

// When the exit is refused, the AUTOEXEC.BAT edit stays in place, the application is not
// terminated, and the box stays checked.
TEST_F(AccelerationTest, WindowsRefusingToEndKeepsTheEditedFile) {
  windows_ends_ = false;
  WriteAutoexec("VANDREL\r\n");
  Create(false);
  Click({vcl::mrYes});
  EXPECT_EQ(Autoexec(), "VANDREL /A\r\n");
  EXPECT_EQ(exits_.size(), 1u);
  EXPECT_FALSE(vcl::Application->Terminated());
  EXPECT_TRUE(Form1->AccelCb->Checked());
}

TEST_F(AccelerationTest, LeavingWindowsRunsTheCloseQuery) {
  // Windows asks the window before it ends, so the window's state is stored for the restart.
  for (bool minimised : {true, false}) {
    SCOPED_TRACE(minimised);
    StartNextCase();
    WriteAutoexec("VANDREL\r\n");
    WriteWinIni("[windows]\r\nload=\r\n");
    Create(false);
    Form1->Show();
    if (minimised) vcl::Application->Minimize();
    Click({vcl::mrYes});
    // The close query stores the minimised state as "yes" or "no" before Windows is asked to end.
    EXPECT_EQ(ReadSettingRaw("Minimize"), minimised ? "yes" : "no");
    EXPECT_EQ(exits_.size(), 1u);
  }
}

// The box is changed here by the program and not by the user, so it must ask no question and leave
// the file alone.
TEST_F(AccelerationTest, ProgramsOwnChangeOfTheBoxAsksNothing) {
  WriteAutoexec("VANDREL\r\n");
  Create(false);
  cd().maker_driver().acceleration_active = true;
  // Going to the Drive Setup page and back to the Drives page reads the driver's state again, and
  // that reading checks the box.
  Form1->TabSet1->UserSelectTab(kDriveSetupPage);
  Form1->TabSet1->UserSelectTab(kDrivesPage);
  EXPECT_TRUE(Form1->AccelCb->Checked());
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  EXPECT_EQ(Autoexec(), "VANDREL\r\n");
}

}  // namespace
}  // namespace vandwin
