// The main window: its creation from the driver and WIN.INI, the pages and the current drive,
// the close and the minimised start, the About box and the start of the capture program.
#include <gtest/gtest.h>

#include <string>

#include "common/text_utils.h"
#include "vandwin_fixture.h"
#include "win/user.h"

namespace vandwin {
namespace {

using testing::VandwinTest;

// Adds nothing to VandwinTest; it only gives the main-window tests their own suite name.
class MainWindowTest : public VandwinTest {};

// Builds one drive as the driver reports it, always with revision "1.10", and sets the SCSI id,
// the cache size in kilobytes and the disc state that the grid and DriveStates checks read back.
cdrom::DriveState MakerDrive(char letter, std::string model, uint8_t scsi_id, uint16_t cache_kb, uint8_t disc_state) {
  cdrom::DriveState d = common::testing::Drive(letter, std::move(model), "1.10");
  d.scsi_id = scsi_id;
  d.cache_kb = cache_kb;
  d.disc_state = disc_state;
  return d;
}

TEST_F(MainWindowTest, GridListsEveryDriveOfTheDriver) {
  // Set before the window is made, so AccelCb is checked at creation rather than on a later page
  // change.
  cd().maker_driver().acceleration_active = true;
  CreateMainWindow({MakerDrive('D', "VN-UMBA", 3, 256, 5), MakerDrive('E', "VN-TOBIN", 6, 1024, 0)});
  const vcl::TStringGrid& grid = *Form1->DriveGrid;
  ASSERT_EQ(grid.RowCount(), 3);
  // Row 0 is the fixed header; a drive letter gets a colon, the cache its "k" (256 becomes
  // "256k"), and the Volume column stays empty at creation.
  const char* const want[3][6] = {{"Drive", "ID", "Model", "Cache", "Revision", "Volume"},
                                  {"D:", "3", "VN-UMBA", "256k", "1.10", ""},
                                  {"E:", "6", "VN-TOBIN", "1024k", "1.10", ""}};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 6; ++col) EXPECT_EQ(grid.Cells(col, row), want[row][col]) << col << "," << row;
  // Row 1 is selected, so the first drive, D:, is current; CurrentDrive counts A as 0, which makes
  // D 3.
  EXPECT_EQ(grid.Row(), 1);
  EXPECT_EQ(grid.FixedRows(), 1);
  EXPECT_EQ(grid.FixedCols(), 0);
  EXPECT_EQ(common::CurrentDrive, 3);
  // Each drive's stored state differs from what the drive reports, so the first poll sees a change.
  EXPECT_EQ(DriveStates[0], 4);
  // In these tests the stored state is one less than the reported one: 5 becomes 4, 0 wraps to
  // 0xFF.
  EXPECT_EQ(DriveStates[1], 0xFF);
  // Slots past the driver's drives also hold 0xFF, up to kDriveStateCount.
  for (int i = 2; i < kDriveStateCount; ++i) EXPECT_EQ(DriveStates[static_cast<size_t>(i)], 0xFF);
  EXPECT_TRUE(Form1->AccelCb->Checked());
  EXPECT_EQ(Form1->Notebook1->PageIndex(), kDrivesPage);
  EXPECT_EQ(Form1->TabSet1->TabIndex(), 0);
  EXPECT_EQ(Form1->TabSet1->Tabs(), (std::vector<std::string>{"Drives", "Drive Setup", "Audio Setup", "CD Audio"}));
  EXPECT_EQ(Form1->SpeedCombo->ItemIndex(), 0);
  EXPECT_EQ(Form1->OutLeftCb->ItemIndex(), 0);
  EXPECT_EQ(Form1->OutRightCb->ItemIndex(), 0);
  // Creation leaves no busy scope open.
  EXPECT_EQ(BusyCount, 0);
}

TEST_F(MainWindowTest, ControlsHaveTheirOwnFontsWithinTheBoldNotebook) {
  CreateMainWindow({MakerDrive('D', "VN-TOBIN", 1, 64, 1)});
  // The notebook is bold, but each control keeps its own font; only the check box uses the bold
  // System font.
  ASSERT_TRUE(Form1->Notebook1->Font().Bold());
  struct Case {
    const char* name;
    vcl::TControl* control;
    const char* font;
    int height;
    bool bold;
  } const cases[] = {
      {"grid", Form1->DriveGrid, "Arial", -11, false},        {"check box", Form1->AccelCb, "System", -13, true},
      {"About", Form1->Button2, "Arial", -11, false},         {"speed list", Form1->SpeedCombo, "Arial", -11, false},
      {"output list", Form1->OutLeftCb, "Arial", -11, false}, {"Reset Defaults", Form1->Button1, "Arial", -11, false},
      {"Eject", Form1->EjectBtn, "Arial", -11, false},        {"Capture", Form1->CapBtn, "Arial", -11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.control->Font().Name(), c.font);
    EXPECT_EQ(c.control->Font().Height(), c.height);
    EXPECT_EQ(c.control->Font().Bold(), c.bold);
  }
}

TEST_F(MainWindowTest, GridAndDriveLoopStayWithinTheDriveList) {
  std::vector<cdrom::DriveState> drives;
  for (char letter = 'D'; letter <= 'Z'; ++letter) drives.push_back(MakerDrive(letter, "VN-UMBA", 1, 64, 1));
  // The letters D to Z make 23 drives; the list keeps 20, so the grid has a header plus 20 rows
  // and its last row is D plus 19, W:.
  CreateMainWindow(std::move(drives));  // 23 drives of the driver, 20 in the drive list
  ASSERT_EQ(common::DriveCount, 20);
  EXPECT_EQ(Form1->DriveGrid->RowCount(), 21);
  EXPECT_EQ(Form1->DriveGrid->Cells(0, 20), "W:");
  // W: reported 1 and stored 0; the slot just past the list keeps 0xFF because no drive fills it.
  EXPECT_EQ(DriveStates[19], 0);
  EXPECT_EQ(DriveStates[20], 0xFF);
}

TEST_F(MainWindowTest, WinIniSettingsAtCreation) {
  struct Case {
    const char* name;
    const char* section;  // the [VANDWIN] lines
    bool monitor, autoplay, minimized;
  };
  // Monitor and autoplay default on and minimise off; only "no" or "yes" in any case, bare or
  // quoted, changes them, while "off", "0", "y" or a long word starting with NO leave the default.
  const Case cases[] = {
      {"no section", "", true, true, false},
      {"monitor off, autorun missing", "XferMonitor=No\r\n", false, true, false},
      {"lower case", "XferMonitor=no\r\nAutorun=no\r\nMinimize=yes\r\n", false, false, true},
      {"other words count as on", "XferMonitor=off\r\nAutorun=0\r\nMinimize=y\r\n", true, true, false},
      {"40 characters beginning with NO", "XferMonitor=NOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOOO\r\n", true, true,
       false},
      {"upper case", "Autorun=NO\r\nMinimize=YES\r\n", true, false, true},
      {"quoted values", "XferMonitor='no'\r\nAutorun=\"no\"\r\nMinimize=\"yes\"\r\n", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNextCase();
    // The whole file, a [windows] section included, is compared after creation to show the program
    // wrote nothing.
    std::string ini = std::string("[windows]\r\nload=\r\n\r\n[VANDWIN]\r\n") + c.section;
    WriteWinIni(ini);
    CreateMainWindow({MakerDrive('D', "VN-UMBA", 1, 64, 1)});
    EXPECT_EQ(Form1->KpsCb->Checked(), c.monitor);
    EXPECT_EQ(Form1->MonitorOn, c.monitor ? 1 : 0);
    EXPECT_EQ(Form1->AutoCb->Checked(), c.autoplay);
    EXPECT_EQ(Form1->AutoPlayOn, c.autoplay ? 1 : 0);
    EXPECT_EQ(StartMinimized, c.minimized ? 1 : 0);
    // The program's own changes of the boxes run no handler: WIN.INI is not written.
    EXPECT_EQ(WinIni(), ini);
    EXPECT_TRUE(vcl::test::DialogLog().empty());
  }
}

TEST_F(MainWindowTest, MinimisedStartAndTheCloseQuery) {
  WriteWinIni("[VANDWIN]\r\nMinimize=YES\r\n");
  CreateMainWindow({MakerDrive('D', "VN-UMBA", 1, 64, 1)});
  Form1->Show();
  vcl::Application->ProcessMessages();
  EXPECT_TRUE(vcl::Application->Minimized());
  // Cleared after the first paint has minimised the application, so later paints do not minimise
  // again.
  EXPECT_EQ(StartMinimized, 0);
  bool can_close = false;
  Form1->FormCloseQuery(Form1, can_close);
  EXPECT_TRUE(can_close);
  EXPECT_EQ(ReadSettingRaw("Minimize"), "yes");  // written, not the "YES" that was there

  // Restored by the user, so the close at the next step writes "no" in place of "yes".
  Form1->UserRestore();
  vcl::Application->ProcessMessages();
  EXPECT_FALSE(vcl::Application->Minimized()) << "only the first paint minimises";
  EXPECT_TRUE(Form1->CloseQuery());
  EXPECT_EQ(ReadSettingRaw("Minimize"), "no");
}

TEST_F(MainWindowTest, CurrentDriveFollowsTheRowOnlyWhenAPageIsShown) {
  CreateMainWindow({MakerDrive('D', "VN-UMBA", 1, 64, 1), MakerDrive('F', "VN-UMBA", 2, 64, 1)});
  // On the Drives page a row choice alone does not change the current drive.
  Form1->DriveGrid->UserSelectCell(1, 2);
  EXPECT_EQ(common::CurrentDrive, 3);
  // Cleared so that the next check shows that choosing another page sets it again.
  DiscChanged = 0;
  // Choosing a page takes over the selected row: row 2 is F:, drive 5.
  Form1->TabSet1->UserSelectTab(kDriveSetupPage);
  EXPECT_EQ(Form1->Notebook1->PageIndex(), kDriveSetupPage);
  EXPECT_EQ(common::CurrentDrive, 5);
  EXPECT_EQ(DiscChanged, 1);
  Form1->TabSet1->UserSelectTab(kDrivesPage);
  EXPECT_EQ(common::CurrentDrive, 5);
  // Row 1 is D:, but it becomes current only when the CD Audio page is chosen below.
  Form1->DriveGrid->UserSelectCell(1, 1);
  EXPECT_EQ(common::CurrentDrive, 5);
  Form1->TabSet1->UserSelectTab(kCdAudioPage);
  EXPECT_EQ(common::CurrentDrive, 3);
}

TEST_F(MainWindowTest, DrivesPageShowsTheDriversAccelerationState) {
  CreateMainWindow({MakerDrive('D', "VN-UMBA", 1, 64, 1)});
  EXPECT_FALSE(Form1->AccelCb->Checked());
  cd().maker_driver().acceleration_active = true;
  // The box follows the driver only when the Drives page is shown again, so the test leaves that
  // page and comes back.
  Form1->TabSet1->UserSelectTab(kCdAudioPage);
  Form1->TabSet1->UserSelectTab(kDrivesPage);
  EXPECT_TRUE(Form1->AccelCb->Checked());
  EXPECT_TRUE(vcl::test::DialogLog().empty()) << "the box's handler does nothing for the program's change";
  EXPECT_EQ(BusyCount, 0);
}

TEST_F(MainWindowTest, CaptureStartsTheCaptureProgramForTheCurrentDrive) {
  CreateMainWindow({MakerDrive('D', "VN-UMBA", 1, 64, 1), MakerDrive('E', "VN-UMBA", 2, 64, 1)});
  WriteFile("VANDREL/VANDCAP.EXE", "MZ");
  // Row 2 is E:; the page change makes it current, and its letter is the capture program's
  // argument.
  Form1->DriveGrid->UserSelectCell(0, 2);
  Form1->TabSet1->UserSelectTab(kCdAudioPage);
  Form1->CapBtn->UserClick();
  ASSERT_FALSE(win::control::Log().empty());
  EXPECT_EQ(win::control::Log().back(), "WinExec C:\\VANDREL\\VANDCAP.EXE E [show 1] (not run)");

  // With the file gone, a second click shows no dialog.
  std::filesystem::remove(HostPath("VANDREL/VANDCAP.EXE"));
  Form1->CapBtn->UserClick();  // a missing capture program is not reported
  EXPECT_TRUE(vcl::test::DialogLog().empty());
}

TEST_F(MainWindowTest, AboutBox) {
  CreateMainWindow({MakerDrive('D', "VN-UMBA", 1, 64, 1)});
  Form1->Button2->UserClick();
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  const vcl::DialogInfo& shown = vcl::test::DialogLog()[0].shown;
  EXPECT_EQ(shown.kind, vcl::mtCustom);
  EXPECT_EQ(shown.buttons, vcl::mbOK);
  // Only the first 42 characters, the name, version and the "\r " after them, are fixed; more text
  // must follow.
  EXPECT_EQ(shown.text.substr(0, 42), "Vandrel Manager for Windows version 1.64\r ");
  EXPECT_GT(shown.text.size(), 42u);
}

}  // namespace
}  // namespace vandwin
