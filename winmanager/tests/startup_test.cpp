// VANDWIN's start-up in one process: its three failure outcomes, the main window's place, and
// the removal of a duplicate CTL3DV2.DLL.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ctl3d.h"
#include "dos/control.h"
#include "dos/dos.h"
#include "test_support/assertions.h"
#include "vanderr.h"
#include "vandtest.h"
#include "vandwin_fixture.h"
#include "vcl/testing.h"
#include "win/system_control.h"
#include "win/user.h"
#include "winmanager_main.h"

namespace vandwin {
namespace {

namespace fs = std::filesystem;

// Adds a maker drive set-up and file helpers working under the test machine's root.
class StartupTest : public testing::VandwinTest {
 protected:
  // One maker drive D: with the CD-ROM extensions installed, enough for start-up to reach the
  // driver checks.
  void InstallDrive() {
    cdrom_->AddDrive(common::testing::Drive('D'));
    cdrom_->InstallExtensions();
  }

  void Touch(const fs::path& relative) { WriteFile(relative, "x"); }
  bool Exists(const fs::path& relative) { return fs::exists(root_ / relative); }
};

TEST_F(StartupTest, WithoutExtensionsTheErrorWindowStaysSevenAndAHalfSeconds) {
  // Read on the test clock, so the 7500 ms wait is exact and takes no real time.
  int64_t start = realmode::NowMilliseconds();
  EXPECT_EQ(WinManagerMain(), 0);
  EXPECT_EQ(realmode::NowMilliseconds() - start, 7500);
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  ASSERT_NE(ErrForm, nullptr);
  EXPECT_EQ(ErrForm->Caption(), "Vandrel Manager");
  EXPECT_EQ(ErrForm->Label1->Caption(), "The Vandrel CD-ROM device driver");
  EXPECT_EQ(ErrForm->Label2->Caption(), "is not loaded.");
  EXPECT_EQ(ErrForm->VerLabel->Caption(), "Vandrel Manager for Windows version 1.64");
  EXPECT_EQ(ErrForm->BorderStyle(), vcl::bsDialog);
  // Without a system menu the window can only end when its wait ends.
  EXPECT_EQ(ErrForm->BorderIcons(), 0);  // no system menu: it cannot be closed sooner
  EXPECT_EQ(ErrForm->ClientWidth(), 269);
  EXPECT_EQ(ErrForm->ClientHeight(), 94);
  // The main window is never made when the driver is missing.
  EXPECT_EQ(Form1, nullptr);
}

TEST_F(StartupTest, ErrorWindowAlsoWhenNoDriveIsTheMakers) {
  // A drive served by a driver of another kind counts as no maker driver, giving the same error
  // window.
  cdrom_->AddDrive(common::testing::Drive('D', "VN-UMBA", "1.00", cdrom::DriverKind::kForeign));
  cdrom_->InstallExtensions();
  EXPECT_EQ(WinManagerMain(), 0);
  EXPECT_NE(ErrForm, nullptr);
  EXPECT_TRUE(vcl::test::DialogLog().empty());
}

TEST_F(StartupTest, LowMemoryGivesTheMemoryMessageOnly) {
  InstallDrive();
  // The second DOS allocation fails; start-up shows only the memory error and frees every block it
  // had taken.
  win::control::DosMemory().fail_allocation_number = 2;
  EXPECT_EQ(WinManagerMain(), 0);
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  const auto& shown = vcl::test::DialogLog()[0].shown;
  EXPECT_EQ(shown.kind, vcl::mtError);
  EXPECT_EQ(shown.text, "Not enough low DOS memory for to access CD-ROM driver.");
  EXPECT_EQ(shown.buttons, vcl::mbOK);
  EXPECT_EQ(ErrForm, nullptr);
  EXPECT_EQ(win::control::AllocatedBlockCount(), 0);
}

TEST_F(StartupTest, VersionMismatchQuotesTheVersionFound) {
  cdrom_->maker_driver().version = "1.6";
  InstallDrive();
  EXPECT_EQ(WinManagerMain(), 0);
  ASSERT_EQ(vcl::test::DialogLog().size(), 1u);
  const auto& shown = vcl::test::DialogLog()[0].shown;
  EXPECT_EQ(shown.kind, vcl::mtCustom);
  // The version found is quoted as given, and "\r" parts the two lines.
  EXPECT_EQ(shown.text, "Version mismatch - Vandrel driver version 1.6 found.\rVersion 1.64 required.");
  EXPECT_EQ(shown.buttons, vcl::mbOK);
  EXPECT_EQ(Form1, nullptr);
}

TEST_F(StartupTest, AcceptedVersionShowsTheMainWindowAtTheDesktopsCorner) {
  // "1.64a" is accepted where "1.6" was refused.
  cdrom_->maker_driver().version = "1.64a";
  InstallDrive();
  // Queued before start-up, so the message loop ends at once and the window state can be checked.
  win::PostQuitMessage(0);  // the message loop ends after its first message
  EXPECT_EQ(WinManagerMain(), 0);
  EXPECT_TRUE(vcl::test::DialogLog().empty());
  ASSERT_NE(Form1, nullptr);
  EXPECT_EQ(vcl::Application->Title(), "Vandrel Manager");
  EXPECT_EQ(Form1->Caption(), "Vandrel Manager");
  EXPECT_EQ(Form1->ClientWidth(), 305);
  EXPECT_EQ(Form1->ClientHeight(), 125);
  win::RECT desktop, window;
  win::GetWindowRect(win::GetDesktopWindow(), &desktop);
  win::GetWindowRect(Form1->Handle(), &window);
  // The window's bottom-right corner meets the desktop's.
  EXPECT_EQ(window.right, desktop.right);
  EXPECT_EQ(window.bottom, desktop.bottom);
  EXPECT_EQ(common::CurrentDrive, 3);
}

TEST_F(StartupTest, WaitTimerMessageEndsWhenWindowsHasNoTimer) {
  // With no timer the error window cannot wait, so start-up returns at once and the clock does not
  // move.
  win::control::User().set_timer_fails = true;
  int64_t start = realmode::NowMilliseconds();
  EXPECT_EQ(WinManagerMain(), 0);  // the error window, but no timer: it must not hang
  EXPECT_EQ(realmode::NowMilliseconds(), start);
  EXPECT_NE(ErrForm, nullptr);
}

TEST_F(StartupTest, DuplicateCtl3dCopies) {
  struct Case {
    const char* name;
    std::string current;                 // DOS directory made current
    std::vector<std::string> copies;     // folders (relative to C:) holding a copy
    std::string system_directory;        // as Windows reports it
    std::vector<std::string> remaining;  // copies left afterwards
  };
  // In these cases the current directory's copy goes only when another copy lies in the Windows or
  // system directory; directory names compare without regard to case, so one file under two
  // spellings is kept, and a root current directory works with its one backslash.
  const Case cases[] = {
      {"current and system", "C:\\VANDREL", {"VANDREL", "WINDOWS/SYSTEM"}, "C:\\WINDOWS\\SYSTEM", {"WINDOWS/SYSTEM"}},
      {"system and windows only",
       "C:\\VANDREL",
       {"WINDOWS/SYSTEM", "WINDOWS"},
       "C:\\WINDOWS\\SYSTEM",
       {"WINDOWS/SYSTEM", "WINDOWS"}},
      {"current is the system directory",
       "C:\\WINDOWS\\SYSTEM",
       {"WINDOWS/SYSTEM", "WINDOWS"},
       "C:\\WINDOWS\\SYSTEM",
       {"WINDOWS"}},
      {"one copy under two spellings",
       "C:\\WINDOWS\\SYSTEM",
       {"WINDOWS/SYSTEM"},
       "c:\\windows\\system",
       {"WINDOWS/SYSTEM"}},
      {"root keeps one backslash", "C:\\", {"", "WINDOWS"}, "C:\\WINDOWS\\SYSTEM\\", {"WINDOWS"}},
      {"single copy", "C:\\VANDREL", {"VANDREL"}, "C:\\WINDOWS\\SYSTEM", {"VANDREL"}},
  };
  // Every case clears and then checks the same four folders: the root, VANDREL, WINDOWS and
  // WINDOWS/SYSTEM.
  const char* const folders[] = {"", "VANDREL", "WINDOWS", "WINDOWS/SYSTEM"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : folders) fs::remove(root_ / dir / "CTL3DV2.DLL");
    for (const auto& dir : c.copies) Touch(fs::path(dir) / "CTL3DV2.DLL");
    win::control::System().system_directory = c.system_directory;
    // Drive 2 is C:, counting A as 0, so the change of directory acts on C:.
    ASSERT_HEX_EQ(dos::SetCurrentDrive(2), dos::kErrorNone);
    ASSERT_HEX_EQ(dos::ChangeDirectory(c.current), dos::kErrorNone);
    RemoveDuplicateCtl3d();
    std::vector<std::string> remaining;
    for (const char* dir : folders) {
      if (Exists(fs::path(dir) / "CTL3DV2.DLL")) remaining.push_back(dir);
    }
    // Both lists are sorted, so only which copies remain counts, not their order.
    std::vector<std::string> want = c.remaining;
    std::sort(want.begin(), want.end());
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, want);
  }
}

}  // namespace
}  // namespace vandwin
