// Temporary folders, small disc images made on the spot, programs run as separate processes,
// and device requests sent the way the programs send them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/control.h"
#include "machine/machine.h"
#include "realmode/clock.h"
#include "realmode/pc.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace machine::testing {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& contents);
std::string ReadFile(const fs::path& path);

// The bytes of audio sector `sector` of the test images: distinct in every byte position.
std::vector<uint8_t> TestAudioSector(uint32_t sector);
// The tracks of a CUE sheet with one audio track that starts at the BIN's first sector.
inline constexpr char kOneAudioTrack[] = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
// A CUE sheet: the FILE line that names `bin`, then `tracks`.
std::string CueSheet(const std::string& bin, const std::string& tracks);
// A BIN of `sectors` audio sectors (TestAudioSector) and its CUE sheet with the given text after
// the FILE line.
void WriteAudioCueBin(const fs::path& cue, uint32_t sectors, const std::string& tracks);
// An ISO made by xorriso from a folder holding AUTORUN.INF and DOCS\README.TXT.
void MakeTestIso(const fs::path& iso, const std::string& volume_id);

// This process as a program that attaches to machines in a temporary folder: a fresh PC and DOS,
// the test clock, and no machine attached after the test.
class MachineFolderTest : public ::testing::Test {
 protected:
  explicit MachineFolderTest(const std::string& folder_prefix) : tmp_(folder_prefix) {}
  void SetUp() override {
    realmode::ResetPc();
    dos::control::Reset();
    realmode::UseTestClock(5000);
  }
  void TearDown() override {
    machine::Detach();
    realmode::UseRealClock();
  }

  test_support::Environment env_;
  test_support::TempFolder tmp_;
};

// A program run to its end: exit status and what it wrote.
struct Finished {
  int status = -1;
  std::string output;
};
// Starts a program (absolute path) with VANDREL_MACHINE set to `machine`; Wait ends it.
int Start(const std::string& program, const std::vector<std::string>& args, const fs::path& machine,
          const fs::path& output);
Finished Wait(int pid, const fs::path& output);
Finished RunProgram(const std::string& program, const std::vector<std::string>& args, const fs::path& machine);

// Device requests through int 2Fh AX=1510h, built in conventional memory.
uint16_t ReadLong(char letter, uint32_t sector, uint16_t count, bool raw, std::vector<uint8_t>* data = nullptr);
// IOCTL input or output with a control block; the reply is left in *reply (same size).
uint16_t Ioctl(char letter, bool output, std::vector<uint8_t> block, std::vector<uint8_t>* reply = nullptr);
uint16_t PlayAudio(char letter, uint32_t start, uint32_t count);

}  // namespace machine::testing
