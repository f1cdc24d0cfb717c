// A fresh simulated PC for one of the suite's Windows programs run inside the test's process:
// drive C: on a temporary folder, the CD-ROM extensions' system for the drives a test adds,
// Windows' DOS memory and system state at their start, and the window library, the drive access
// layer and the program's own globals back at their start before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cdrom/cdrom.h"
#include "dos/control.h"
#include "fixture.h"
#include "realmode/clock.h"
#include "realmode/pc.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "vcl/testing.h"
#include "win/dosmem_control.h"
#include "win/system_control.h"

namespace test_support {

class WindowsProgramTest : public ::testing::Test {
 protected:
  // `folder_prefix` begins the name of drive C:'s folder; `reset_program_globals` puts the
  // program's globals back as the program is loaded.
  WindowsProgramTest(const std::string& folder_prefix, void (*reset_program_globals)())
      : root_(folder_prefix), reset_program_globals_(reset_program_globals) {}

  void SetUp() override {
    vcl::test::Reset();
    realmode::ResetPc();
    realmode::UseTestClock(10000);
    win::control::ResetDosMemory();
    win::control::ResetSystem();
    reset_program_globals_();
    common::testing::ResetAccessLayer();
    dos::control::Reset();
    dos::control::MapDrive('C', root_.path());
    cdrom_ = std::make_unique<cdrom::CdromSystem>();
  }
  void TearDown() override {
    vcl::test::Reset();
    reset_program_globals_();  // the forms are gone
    cdrom_->UninstallExtensions();
    cdrom_.reset();
    dos::control::Reset();
  }

  cdrom::CdromSystem& cd() { return *cdrom_; }

  Environment env_;
  TempFolder root_;
  std::unique_ptr<cdrom::CdromSystem> cdrom_;

 private:
  void (*reset_program_globals_)();
};

}  // namespace test_support
