// A scratch PC for the profile and shell tests: drive C: (with C:\WINDOWS) and drive D: in fresh
// host folders, the DOS file system and the Windows settings reset.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "dos/control.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"
#include "win/system_control.h"

namespace win::testing {

class TempMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "C" / "WINDOWS" / "SYSTEM");
    std::filesystem::create_directories(root_ / "D");
    dos::control::Reset();
    dos::control::MapDrive('C', root_ / "C");
    dos::control::MapDrive('D', root_ / "D");
    win::control::ResetSystem();
  }

  void TearDown() override {
    dos::control::Reset();
    win::control::ResetSystem();
  }

  // Host files of the drives, by a host path relative to the scratch folder ("C/WINDOWS/WIN.INI").
  std::filesystem::path Host(const std::string& relative) const { return root_ / relative; }

  void WriteHost(const std::string& relative, const std::string& contents) const {
    std::filesystem::create_directories(Host(relative).parent_path());
    std::ofstream out(Host(relative), std::ios::binary);
    out << contents;
  }

  std::optional<std::string> ReadHost(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test_support::Environment env_;  // started programs inherit this process's environment
  test_support::TempFolder root_{"winapi"};
};

}  // namespace win::testing
