// The vandrel executable on a machine: its DOS session lasts from one run to the next.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dos/services.h"
#include "machine/dos_session.h"
#include "machine/layout.h"
#include "realmode/pc.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set(machine::kMachineVariable, folder_.string());
  }
  void TearDown() override {
    dos::ResetServices();
  }

  // Runs vandrel: its exit status and all it wrote.
  std::pair<int, std::string> Run(const std::string& args) {
    std::string command = std::string(VANDREL_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  // Runs vandrel; returns its last output line and checks the exit code.
  std::string Vandrel(const std::string& args) {
    auto [status, output] = Run(args);
    EXPECT_EQ(status, 0) << output;
    std::istringstream in(output);
    std::string line;
    std::string last;
    while (std::getline(in, line)) last = line;
    return last;
  }

  void SetUpperMemory(const std::string& kb) {
    fs::path ini = folder_ / "machine.ini";
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::size_t at = s.find("upper_memory_kb=");
    ASSERT_NE(at, std::string::npos);
    s.replace(at, s.find('\n', at) - at, "upper_memory_kb=" + kb);
    std::ofstream(ini) << s;
  }

  // The blocks of the saved DOS session that some program holds.
  std::vector<dos::MemoryBlock> HeldBlocks(dos::DosConfig config) {
    realmode::ResetPc();
    dos::ResetServices();
    dos::Services().Install(config);
    std::ifstream in(machine::DosSessionFile(machine::MachinePaths(folder_)), std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_TRUE(dos::Services().LoadSession(saved.str()));
    std::vector<dos::MemoryBlock> held;
    std::vector<dos::MemoryBlock> blocks = dos::Services().arena().Blocks().value();
    for (const auto& b : blocks) {
      if (b.owner != dos::kOwnerFree && b.owner != dos::kOwnerSystem) held.push_back(b);
    }
    return held;
  }

  test_support::Environment env_;
  test_support::TempFolder tmp_{"vandrel"};
  const fs::path folder_ = tmp_ / "machine";  // made by the first run
};

TEST_F(ProgramTest, LowMemoryStartStaysResidentUntilALaterRunStops) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");  // creates the machine
  SetUpperMemory("0");
  fs::remove(machine::DosSessionFile(machine::MachinePaths(folder_)));
  dos::DosConfig config;
  config.upper_memory_kb = 0;

  EXPECT_EQ(Vandrel(""), "Acceleration has been started in low memory.");
  auto held = HeldBlocks(config);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].size, 512);
  EXPECT_EQ(held[0].name, "VANDREL");
  EXPECT_EQ(dos::Services().xms().handles().size(), 1u);

  EXPECT_EQ(Vandrel("/A"), "Acceleration is already active.");
  EXPECT_EQ(Vandrel("/D"), "Acceleration has been disabled.");
  EXPECT_TRUE(HeldBlocks(config).empty());
  EXPECT_TRUE(dos::Services().xms().handles().empty());
  EXPECT_EQ(Vandrel("/D"), "Acceleration is not loaded.");
}

TEST_F(ProgramTest, UpperMemoryStartLeavesTheNamedBlockForTheDriver) {
  EXPECT_EQ(Vandrel(""), "Acceleration has been started in high memory.");
  auto held = HeldBlocks({});
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].upper());
  EXPECT_EQ(held[0].name.substr(0, 4), "VAND");
  EXPECT_EQ(Vandrel("/D"), "Acceleration has been disabled.");
  EXPECT_TRUE(HeldBlocks({}).empty());
}

TEST_F(ProgramTest, ARunWhoseSessionCannotBeStoredTellsNothingAsDone) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");  // creates the machine
  const fs::path session = machine::DosSessionFile(machine::MachinePaths(folder_));
  ASSERT_TRUE(fs::exists(session));
  fs::permissions(session, fs::perms::owner_read);

  auto [status, output] = Run("");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output.find("Acceleration has been started"), std::string::npos) << output;
  EXPECT_NE(output.find("dos_session.bin\" is read-only"), std::string::npos) << output;

  // Nothing of the run was kept: the driver's acceleration is not on.
  fs::permissions(session, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Vandrel(""), "Acceleration has been started in high memory.");
}

}  // namespace
