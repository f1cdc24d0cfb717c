// A fresh simulated PC for each test: conventional memory handed out full of junk, the CD-ROM
// extensions with the maker's driver, and the drive access layer's globals back at their start.
#pragma once

#include <gtest/gtest.h>

#include "cdrom/cdrom.h"
#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/models.h"
#include "common/startup.h"
#include "realmode/clock.h"
#include "realmode/pc.h"
#include "win/dosmem_control.h"

namespace common::testing {

// The shared units as a program finds them after their start-ups.
inline void ResetAccessLayer() {
  ResetSharedUnitGlobals();
  StartSharedUnits();
}

inline cdrom::DriveState Drive(char letter, std::string model = "VN-UMBA", std::string revision = "1.00",
                               cdrom::DriverKind driver = cdrom::DriverKind::kMaker) {
  cdrom::DriveState d;
  d.letter = letter;
  d.model = std::move(model);
  d.revision = std::move(revision);
  d.driver = driver;
  return d;
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::ResetPc();
    realmode::UseTestClock(1000);
    win::control::ResetDosMemory();
    ResetAccessLayer();
    cdrom_ = std::make_unique<cdrom::CdromSystem>();
  }
  void TearDown() override {
    cdrom_->UninstallExtensions();
    cdrom_.reset();
  }
  // For a table of cases in one test: each case starts on a fresh PC, as a test does.
  void StartNextCase() {
    TearDown();
    SetUp();
  }

  cdrom::CdromSystem& cd() { return *cdrom_; }

  // Extensions with the given drives, the access layer opened, CurrentDrive on the first.
  void OpenWith(std::vector<cdrom::DriveState> drives) {
    for (auto& d : drives) cd().AddDrive(std::move(d));
    cd().InstallExtensions();
    ASSERT_TRUE(DrvOpen());
    CurrentDrive = DriveLetterList[0];
    cd().ClearLog();
  }

 private:
  std::unique_ptr<cdrom::CdromSystem> cdrom_;
};

}  // namespace common::testing
