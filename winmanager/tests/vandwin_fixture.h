// A fresh machine for VANDWIN in one process: drive C: in a temporary folder with the Windows
// directory and VANDWIN's own directory C:\VANDREL, the CD-ROM extensions with the maker's
// driver, and the window library, the access layer and the main window's globals at their start.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "audio_pages.h"
#include "common/text_utils.h"
#include "dos/control.h"
#include "fixture.h"
#include "hirestime.h"
#include "test_support/windows_program_test.h"
#include "vanderr.h"
#include "vandtest.h"
#include "vcl/testing.h"
#include "win/profile.h"
#include "win/system_control.h"
#include "win/vtd_control.h"
#include "winmanager_main.h"

namespace vandwin::testing {

namespace fs = std::filesystem;

class VandwinTest : public test_support::WindowsProgramTest {
 protected:
  VandwinTest() : WindowsProgramTest("vandwin", ResetProgramGlobals) {}
  void SetUp() override {
    WindowsProgramTest::SetUp();
    win::control::InstallTimerDevice(true);
    win::control::System().module_file_name = "C:\\VANDREL\\VANDWIN.EXE";
    fs::create_directories(root_ / "WINDOWS" / "SYSTEM");
    fs::create_directories(root_ / "VANDREL");
  }
  // For a table of cases in one test: each case starts on a fresh machine, as a test does, but
  // for what the cases before it left on drive C: and set in the environment.
  void StartNextCase() {
    TearDown();
    SetUp();
  }

  // The drives, the extensions installed, and the drive access opened as the start-up does it.
  void InstallDrives(std::vector<cdrom::DriveState> drives) {
    for (auto& d : drives) cd().AddDrive(std::move(d));
    cd().InstallExtensions();
    ASSERT_TRUE(common::DrvOpen());
    ASSERT_TRUE(common::DrvFindDevice());
    common::CurrentDrive = common::DriveLetterList[0];
  }
  // The main window as the program block creates it, after the drives.
  void CreateMainWindow(std::vector<cdrom::DriveState> drives) {
    InstallDrives(std::move(drives));
    vcl::Application->SetTitle("Vandrel Manager");
    vcl::Application->CreateForm(Form1);
    cd().ClearLog();
  }

  fs::path HostPath(const fs::path& relative) const { return root_ / relative; }
  void WriteFile(const fs::path& relative, const std::string& text) {
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  std::string ReadFile(const fs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteWinIni(const std::string& text) { WriteFile("WINDOWS/WIN.INI", text); }
  std::string WinIni() const { return ReadFile("WINDOWS/WIN.INI"); }
  std::string Setting(const char* key) const { return common::UpperText(ReadSettingRaw(key)); }
  static std::string ReadSettingRaw(const char* key) {
    char buffer[64] = {};
    win::GetProfileString("VANDWIN", key, "(missing)", buffer, sizeof buffer);
    return buffer;
  }
};

}  // namespace vandwin::testing
