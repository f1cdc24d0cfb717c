// A scratch PC for the group creator: drive C: with C:\WINDOWS in a fresh host folder, the
// program at C:\CDTOOLS\MKGRPVD.EXE, Program Manager running, no windows, boxes or log.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "dos/control.h"
#include "test_support/temp_folder.h"
#include "win/msgbox_control.h"
#include "win/progman_control.h"
#include "win/system_control.h"
#include "win/user_control.h"

namespace mkgrpvd::testing {

class GroupCreatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "WINDOWS" / "SYSTEM");
    dos::control::Reset();
    dos::control::MapDrive('C', root_.path());
    win::control::SystemSettings settings;
    settings.module_file_name = "C:\\CDTOOLS\\MKGRPVD.EXE";
    win::control::ResetSystem(settings);
    win::control::ResetUser();
    win::control::ResetDdeml();
    win::control::ResetMessageBoxes();
  }

  void TearDown() override {
    win::control::ResetMessageBoxes();
    win::control::ResetDdeml();
    win::control::ResetUser();
    win::control::ResetSystem();
    dos::control::Reset();
  }
  // For a table of cases in one test: each case starts on a fresh PC, as a test does, but for
  // the files that the cases before it left on drive C:.
  void StartNextCase() {
    TearDown();
    SetUp();
  }

  // Host files of drive C:, by a path relative to its root ("WINDOWS/WIN.INI").
  void WriteHost(const std::string& relative, const std::string& contents) const {
    std::ofstream out(root_ / relative, std::ios::binary);
    out << contents;
  }
  std::optional<std::string> ReadHost(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_support::TempFolder root_{"mkgrpvd"};
};

}  // namespace mkgrpvd::testing
