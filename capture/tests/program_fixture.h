// A simulated PC for VANDCAP's program block and windows: drive C on a temporary folder (the
// program's current directory C:\AUDIO), CD-ROM extensions with the drives a test adds, and
// the program's globals back at their start (the ASPI access closed).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "aspi.h"
#include "capture_engine.h"
#include "capture_main.h"
#include "capunt.h"
#include "cdrom/aspi.h"
#include "cdrom/cdrom.h"
#include "dos/control.h"
#include "dos/devices.h"
#include "dos/dos.h"
#include "fixture.h"
#include "statform.h"
#include "test_support/windows_program_test.h"
#include "vcl/testing.h"
#include "wave.h"
#include "win/system_control.h"

namespace vandcap::testing {

namespace fs = std::filesystem;

class ProgramTest : public test_support::WindowsProgramTest {
 protected:
  ProgramTest() : WindowsProgramTest("vandcap", ResetProgramGlobals) {}
  void SetUp() override {
    WindowsProgramTest::SetUp();
    fs::create_directories(root_ / "AUDIO");
    ASSERT_EQ(dos::ChangeDirectory("C:\\AUDIO"), dos::kErrorNone);
  }

  // A drive of the maker's (model VN-UMBA unless given) holding `disc`.
  void AddDrive(char letter, std::shared_ptr<const cdrom::Disc> disc, std::string model = "VN-UMBA") {
    cdrom::DriveState drive = common::testing::Drive(letter, std::move(model));
    drive.disc = std::move(disc);
    cd().AddDrive(std::move(drive));
  }

  // The program as far as its windows: the drive access opened and both windows created with
  // this command line, the capture window on the screen.
  void OpenWindows(const std::string& command_line = "") {
    cd().InstallExtensions();
    ASSERT_EQ(common::OpenDriveAccess(), common::AccessOutcome::kReady);
    CaptureCommandLine = command_line;
    vcl::Application->CreateForm(CapForm);
    vcl::Application->CreateForm(StatusForm);
    CapForm->Show();
  }
};

// The program with the ASPI manager for DOS loaded: SetUp adds the drives, then calls
// LoadAspiAndOpenWindows.
class AspiProgramTest : public ProgramTest {
 protected:
  void LoadAspiAndOpenWindows() {
    dos::ResetDevices();
    dos::Devices().Install();
    aspi_ = std::make_unique<cdrom::AspiManager>(cd());
    aspi_->Install();
    OpenWindows();
  }
  void TearDown() override {
    if (aspi_) aspi_->Uninstall();
    aspi_.reset();
    dos::ResetDevices();
    ProgramTest::TearDown();
  }

  std::unique_ptr<cdrom::AspiManager> aspi_;
};

}  // namespace vandcap::testing
