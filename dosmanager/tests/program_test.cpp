// The vandrel executable on a machine: its DOS session lasts from one run to the next, and the
// front panel sets what the program finds at start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dos/services.h"
#include "machine/default_machine.h"
#include "machine/dos_session.h"
#include "machine/layout.h"
#include "realmode/pc.h"
#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// The first line vandrel writes on every run; the start-check test compares each whole output
// against it followed by an empty line.
constexpr char kTitle[] = "DOS CD-ROM drive Manager  -  acceleration and door lock for Vandrel drives";

// What one child process left behind: its standard output and standard error, each split into
// lines, and its exit status.
struct Outcome {
  std::vector<std::string> lines;   // standard output
  std::vector<std::string> errors;  // standard error
  // Stays -1 when the process did not end through exit, for example when a signal ended it.
  int exit_code = -1;
  // Gives an empty string for a run that printed nothing, so callers can compare the result
  // without checking the size first.
  std::string last() const { return lines.empty() ? "" : lines.back(); }
};

// Splits on newlines with getline, so a trailing newline adds no empty last line while empty lines
// in between are kept: "a\n\nb\n" gives a, an empty line, then b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// stream then has nothing to copy.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  // Gives each test its own machine folder: the machine variable is set to it, the vandrel and
  // vandpc children inherit that through popen, and the default machine is written there before
  // any run.
  void SetUp() override {
    env_.Set(machine::kMachineVariable, folder_.string());
    machine::CreateDefaultMachine(folder_);
  }
  // HeldBlocks loads sessions into this process's own DOS services, so they are reset after each
  // test.
  void TearDown() override { dos::ResetServices(); }

  // Runs a program through the shell with standard error redirected into a file in the temp
  // folder. Each run's redirection truncates that file, so errors holds only this run's lines.
  // Standard output is read to end of file before pclose collects the status.
  Outcome Run(const std::string& program, const std::string& args) {
    fs::path errors = tmp_ / "stderr.txt";
    std::string command = program + " " + args + " 2>" + errors.string();
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    int status = pclose(pipe);
    Outcome outcome;
    outcome.lines = Lines(output);
    outcome.errors = Lines(ReadAll(errors));
    // WEXITSTATUS only has meaning when WIFEXITED holds, so any other kind of ending is reported
    // as -1.
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }
  // Runs vandrel; returns its last output line and checks that it ended normally.
  std::string Vandrel(const std::string& args) {
    Outcome outcome = Run(VANDREL_PATH, args);
    EXPECT_EQ(outcome.exit_code, 0) << args;
    // The text after << is evaluated only when the expectation fails, so front() is reached only
    // when errors has at least one line.
    EXPECT_TRUE(outcome.errors.empty()) << args << ": " << outcome.errors.front();
    // These are expectations rather than assertions, so a failed exit still returns the last line
    // for the caller to compare.
    return outcome.last();
  }
  void Vandpc(const std::string& args) {
    Outcome outcome = Run(VANDPC_PATH, args);
    // A failed ASSERT here ends only this helper; the calling test goes on with its next step.
    ASSERT_EQ(outcome.exit_code, 0) << args;
  }

  // Edits machine.ini as one string. The temporary ofstream truncates the file and writes the
  // edited text back when it is destroyed at the end of the statement.
  void EditConfig(const std::function<void(std::string&)>& edit) {
    fs::path ini = folder_ / "machine.ini";
    std::string s = ReadAll(ini);
    edit(s);
    std::ofstream(ini) << s;
  }
  void SetUpperMemory(const std::string& kb) {
    EditConfig([&](std::string& s) {
      // Replaces everything from the key to the end of its line, so the key keeps only the new
      // value. If no newline follows, the count is clamped and the rest of the file is replaced.
      std::size_t at = s.find("upper_memory_kb=");
      // This ASSERT returns from the lambda only, so the session file below is still removed even
      // when the key is missing.
      ASSERT_NE(at, std::string::npos);
      s.replace(at, s.find('\n', at) - at, "upper_memory_kb=" + kb);
    });
    // Removes the saved DOS session, so the next vandrel run starts without one.
    fs::remove(SessionFile());
  }
  // The file in which the runs leave their DOS session, as the tests read it after each run.
  fs::path SessionFile() const { return machine::DosSessionFile(machine::MachinePaths(folder_)); }

  // The blocks of the saved DOS session that some program holds.
  std::vector<dos::MemoryBlock> HeldBlocks(dos::DosConfig config) {
    // Loads the saved session into this test process. The PC and DOS services are reset, and DOS
    // is installed with config first; config should describe the machine's memory, as
    // NoUpperMemory does after SetUpperMemory("0").
    realmode::ResetPc();
    dos::ResetServices();
    dos::Services().Install(config);
    // A session that does not load fails the test, but the function still returns the blocks of
    // the freshly installed DOS.
    EXPECT_TRUE(dos::Services().LoadSession(ReadAll(SessionFile())));
    std::vector<dos::MemoryBlock> held;
    std::vector<dos::MemoryBlock> blocks = dos::Services().arena().Blocks().value();
    // Free blocks and DOS's own blocks are skipped, so only blocks that some program still owns
    // are listed, such as the VANDREL block left by a low-memory start.
    for (const auto& b : blocks) {
      if (b.owner != dos::kOwnerFree && b.owner != dos::kOwnerSystem) held.push_back(b);
    }
    // After this call, xms() shows the loaded session's handles, which is why the tests check
    // handles only after calling HeldBlocks.
    return held;
  }
  // Matches a machine whose upper_memory_kb was set to 0; every other field keeps DosConfig's
  // default.
  static dos::DosConfig NoUpperMemory() {
    dos::DosConfig config;
    config.upper_memory_kb = 0;
    return config;
  }

  test_support::Environment env_;
  test_support::TempFolder tmp_{"vandrel"};
  // Built from tmp_, which is declared above it and so is constructed first; SetUp then fills the
  // folder through CreateDefaultMachine.
  const fs::path folder_ = tmp_ / "machine";  // made at set-up
};

// After upper memory is cut to 0, a plain start goes to low memory. It leaves one VANDREL block of
// size 512 and one XMS handle held across runs, and a later /D releases both.
TEST_F(ProgramTest, LowMemoryStartStaysResidentUntilALaterRunStops) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");  // creates the machine
  SetUpperMemory("0");

  EXPECT_EQ(Vandrel(""), "Acceleration has been started in low memory.");
  auto held = HeldBlocks(NoUpperMemory());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].size, 512);
  EXPECT_EQ(held[0].name, "VANDREL");
  EXPECT_EQ(dos::Services().xms().handles().size(), 1u);

  // /A on an active start only reports it, and the second /D finds nothing left to stop.
  EXPECT_EQ(Vandrel("/A"), "Acceleration is already active.");
  EXPECT_EQ(Vandrel("/D"), "Acceleration has been disabled.");
  EXPECT_TRUE(HeldBlocks(NoUpperMemory()).empty());
  EXPECT_TRUE(dos::Services().xms().handles().empty());
  EXPECT_EQ(Vandrel("/D"), "Acceleration is not loaded.");
}

// With the default machine's upper memory, the plain start lands in high memory; only the first
// four characters of the held block's name are checked.
TEST_F(ProgramTest, UpperMemoryStartLeavesTheNamedBlockForTheDriver) {
  EXPECT_EQ(Vandrel(""), "Acceleration has been started in high memory.");
  auto held = HeldBlocks({});
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].upper());
  EXPECT_EQ(held[0].name.substr(0, 4), "VAND");
  // The XMS entry that the driver was handed stays where it is when the ASPI manager is left
  // out between the runs.
  Vandpc("aspi off");
  EXPECT_EQ(Vandrel("/D"), "Acceleration has been disabled.");
  EXPECT_TRUE(HeldBlocks({}).empty());
  EXPECT_TRUE(dos::Services().xms().handles().empty());
}

// Runs 200 stop-and-start cycles, each in a separate process. If any cycle kept its old buffer,
// the final check would find more than one block and one handle.
TEST_F(ProgramTest, StopAndStartRunAfterRunInLowMemoryKeepsOneBuffer) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");
  SetUpperMemory("0");
  ASSERT_EQ(Vandrel(""), "Acceleration has been started in low memory.");
  for (int run = 0; run < 200; ++run) {
    // Within one run /D stops first and /A then starts again, so each run ends with a fresh
    // low-memory start.
    ASSERT_EQ(Vandrel("/D /A"), "Acceleration has been started in low memory.") << "run " << run;
  }
  auto held = HeldBlocks(NoUpperMemory());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].size, 512);
  EXPECT_EQ(dos::Services().xms().handles().size(), 1u);
  EXPECT_EQ(Vandrel("/D"), "Acceleration has been disabled.");
  EXPECT_TRUE(HeldBlocks(NoUpperMemory()).empty());
}

TEST_F(ProgramTest, EachStartCheckCanBeSetFromTheFrontPanel) {
  // A drive of another driver, so that the extensions report a drive without the maker's driver.
  EditConfig([](std::string& s) { s += "\n[drive F]\ndriver=foreign\n"; });
  // Each row sets one front-panel value with vandpc, runs /S, then restores the value, so the next
  // row sees the default machine plus drive F again. Version 10.00 is refused like the
  // multitaskers, while 9.99 passes every check and reaches the /S status.
  struct {
    const char* set;
    const char* reset;
    std::vector<std::string> expected;  // after the title and its empty line
  } const cases[] = {
      {"env windows on", "env windows off", {"This program will not run under Windows, OS/2 or DesqView."}},
      {"env desqview on", "env desqview off", {"This program will not run under Windows, OS/2 or DesqView."}},
      {"env os2 on", "env os2 off", {"This program will not run under Windows, OS/2 or DesqView."}},
      {"env version 10.00", "env version 6.22", {"This program will not run under Windows, OS/2 or DesqView."}},
      {"env loadhigh on", "env loadhigh off", {"This program can not be loaded into high memory."}},
      {"mscdex off", "mscdex on", {"Microsoft CD-ROM extensions are required for this program."}},
      {"driver --unload", "driver --load", {"The Vandrel CD-ROM device driver is not currently loaded in memory."}},
      {"driver --version 1.63",
       "driver --version 1.64",
       {"Vandrel driver version 1.63 found.", "",
        "VANDREL.SYS/VANDREL.EXE version mismatch. Please update your CD-ROM drivers.", ""}},
      {"env version 9.99",
       "env version 6.22",
       {"Vandrel driver version 1.64 found.", "", "Driver acceleration is disabled.",
        "Monaural audio enhancement disabled."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    Vandpc(c.set);
    Outcome run = Run(VANDREL_PATH, "/S");
    std::vector<std::string> expected = {kTitle, ""};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(run.lines, expected);
    // Even a failed check ends with exit code 0, after printing the title, an empty line and its
    // one message.
    EXPECT_EQ(run.exit_code, 0);
    // Expectations do not return, so this reset runs even when a row fails, which keeps later rows
    // independent.
    Vandpc(c.reset);
  }
}

// Five drives: D, E and H the maker's, F and G another driver's.
TEST_F(ProgramTest, VendorOptionsThroughAnotherDriversDriveChangeNothing) {
  // Appends drive sections to machine.ini; together with the default D and E this gives the five
  // drives described above.
  EditConfig([](std::string& s) {
    s += "\n[drive F]\ndriver=foreign\n\n[drive G]\ndriver=foreign\n\n[drive H]\ndriver=maker\n";
  });
  ASSERT_EQ(Vandrel(""), "Acceleration has been started in high memory.");
  // A /D aimed at foreign drive G is refused. vandpc's driver report (its second line holds the
  // acceleration state) and the one held block show that acceleration is still on.
  EXPECT_EQ(Vandrel("G: /D"), "Drive G: is not a Vandrel drive: acceleration was not changed.");
  Outcome driver = Run(VANDPC_PATH, "driver");
  ASSERT_GE(driver.lines.size(), 2u);
  EXPECT_EQ(driver.lines[1], "Acceleration:      active");
  EXPECT_EQ(HeldBlocks({}).size(), 1u);

  // Through maker drive H the stop works. /A aimed at G then fails to start, so no block or handle
  // is left afterwards.
  EXPECT_EQ(Vandrel("H: /D"), "Acceleration has been disabled.");
  EXPECT_EQ(Vandrel("/A G:"), "Error initializing CD-ROM acceleration.");
  EXPECT_TRUE(HeldBlocks({}).empty());
  EXPECT_TRUE(dos::Services().xms().handles().empty());
}

TEST_F(ProgramTest, AMachineThatCannotRunTheProgramIsReportedOnceOnStandardError) {
  struct {
    const char* name;
    std::function<void()> spoil;
    const char* error;
  } const cases[] = {
      {"malformed machine.ini", [&] { EditConfig([](std::string& s) { s += "[memory\n"; }); }, "cannot be read"},
      {"bad value", [&] { EditConfig([](std::string& s) { s.replace(s.find("xms_kb=") + 7, 1, "lots"); }); }, "xms_kb"},
      {"damaged state file", [&] { std::ofstream(machine::MachinePaths(folder_).hardware_state) << "garbage[[\n"; },
       "is damaged"},
      {"machine path is a file",
       [&] {
         // Replaces the machine folder with a regular file of the same name, so opening it as a
         // folder fails with the system's "Not a directory" text.
         fs::remove_all(folder_);
         std::ofstream(folder_) << "not a machine\n";
       },
       "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from a machine freshly made by vandpc init, and then spoils exactly one
    // thing.
    fs::remove_all(folder_);
    Vandpc("init");
    c.spoil();
    Outcome run = Run(VANDREL_PATH, "/S");
    // Expects exit code 1, nothing on standard output, and exactly one stderr line that starts
    // with "vandrel: " and names the problem.
    EXPECT_EQ(run.exit_code, 1) << run.last();
    EXPECT_TRUE(run.lines.empty());
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_TRUE(run.errors[0].starts_with("vandrel: ")) << run.errors[0];
    EXPECT_NE(run.errors[0].find(c.error), std::string::npos) << run.errors[0];
  }
}

TEST_F(ProgramTest, ADamagedDosSessionIsNotReplacedWhileTheDriverHoldsABuffer) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");
  SetUpperMemory("0");
  ASSERT_EQ(Vandrel(""), "Acceleration has been started in low memory.");
  std::string session = ReadAll(SessionFile());
  // Keeps only the first half of the session's bytes.
  std::string damaged = session.substr(0, session.size() / 2);
  std::ofstream(SessionFile(), std::ios::binary | std::ios::trunc) << damaged;

  // /D must refuse with one error and leave the damaged file byte for byte as it was, so the
  // record of the held buffer is not written over.
  Outcome refused = Run(VANDREL_PATH, "/D");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.lines.empty());
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_NE(refused.errors[0].find("is damaged"), std::string::npos) << refused.errors[0];
  EXPECT_EQ(ReadAll(SessionFile()), damaged);
}

TEST_F(ProgramTest, ADamagedDosSessionWithoutTheDriversBufferIsReportedAndStartedAfresh) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");
  // Replaces the session with a short text that is not a whole session.
  std::ofstream(SessionFile(), std::ios::binary | std::ios::trunc) << "DOS-SESSION-1 cut short";
  Outcome run = Run(VANDREL_PATH, "/S");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.last(), "Monaural audio enhancement disabled.");
  ASSERT_EQ(run.errors.size(), 1u);
  // The damage is reported once on standard error, yet the run still ends normally.
  EXPECT_NE(run.errors[0].find("is damaged; DOS starts afresh"), std::string::npos) << run.errors[0];
  // HeldBlocks expects the file to load, so this also shows the run wrote a loadable session in
  // place of the damaged one, with no block held.
  EXPECT_TRUE(HeldBlocks({}).empty());
}

// A run that leaves DOS as it found it does not write its session again: with the file made
// read-only it still runs, and the file is the same file with the same time.
TEST_F(ProgramTest, ARunThatChangesNothingWritesNoSession) {
  // Two /S runs first, so a session file exists before the run under test.
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");
  struct stat before {};
  ASSERT_EQ(::stat(SessionFile().c_str(), &before), 0);
  // The file is made read-only so any write would fail. Permission is given back before the
  // checks, so a failed check does not leave the file unwritable.
  fs::permissions(SessionFile(), fs::perms::owner_read);
  Outcome run = Run(VANDREL_PATH, "/S");
  fs::permissions(SessionFile(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.last(), "Monaural audio enhancement disabled.");
  EXPECT_TRUE(run.errors.empty()) << run.errors[0];
  struct stat after {};
  ASSERT_EQ(::stat(SessionFile().c_str(), &after), 0);
  // The same inode and modification time show the file was neither replaced by a new file nor
  // written in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST_F(ProgramTest, ARunWhoseSessionCannotBeStoredTellsNothingAsDone) {
  ASSERT_EQ(Vandrel("/S"), "Monaural audio enhancement disabled.");  // creates the machine
  ASSERT_TRUE(fs::exists(SessionFile()));
  // With the session read-only, a plain run that starts acceleration has no way to store that
  // start.
  fs::permissions(SessionFile(), fs::perms::owner_read);

  Outcome run = Run(VANDREL_PATH, "");
  EXPECT_EQ(run.exit_code, 1);
  // Nothing appears on standard output, so no success message reports a start that was not stored.
  EXPECT_TRUE(run.lines.empty());
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_NE(run.errors[0].find("dos_session.bin\" is read-only"), std::string::npos) << run.errors[0];

  // Nothing of the run was kept: the driver's acceleration is not on.
  fs::permissions(SessionFile(), fs::perms::owner_write, fs::perm_options::add);
  // The failed run's start was not kept, so a new plain run starts acceleration again instead of
  // reporting it as already active.
  EXPECT_EQ(Vandrel(""), "Acceleration has been started in high memory.");
}

}  // namespace
}  // namespace vandrel
