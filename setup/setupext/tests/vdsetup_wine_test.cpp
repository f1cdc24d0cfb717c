// vdsetup.dll under Wine, called the way the setup engine calls it (through
// setupcall.exe). A test folder of its own is drive S: of the prefix; the
// companion program is a stand-in that reports where and how it was started.
// The copy of the library built for tests logs its message box, program start
// and restart, so no display is needed and nothing is restarted.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/environment.h"
#include "test_support/temp_folder.h"

namespace vdsetup {
namespace {

namespace fs = std::filesystem;

constexpr int kSkipExitCode = 77;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// The Windows name of a host path, through Wine's drive Z: (the host's root).
std::string WindowsPath(const fs::path& path) {
  std::string name = "Z:" + path.string();
  for (char& c : name) {
    if (c == '/') {
      c = '\\';
    }
  }
  return name;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// "key=value" lines.
std::map<std::string, std::string> ParseLines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

std::vector<std::vector<std::string>> ParseCallLog(const std::string& text) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) {
      fields.push_back(field);
    }
    calls.push_back(fields);
  }
  return calls;
}

using Calls = std::vector<std::vector<std::string>>;

struct CallOutcome {
  int exit_code = -1;
  std::map<std::string, std::string> printed;
};

class VdsetupWine : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = work_ / "drive";
    fs::create_directories(drive_ / "START");
    env_.Set("WINEPREFIX", VDSETUP_WINEPREFIX);
    env_.Set("VDSETUP_WINE_SHIM", VDSETUP_WINE_SHIM);
    env_.Set("VANDTASK_REPORT", WindowsPath(ReportPath()));
    env_.Set("VDSETUP_CALL_LOG", WindowsPath(CallLogPath()));

    // winerun retries a start-up that fails and says why each attempt failed.
    const fs::path start_log = work_ / "winerun-start.txt";
    const int started = Winerun("start", " >/dev/null 2>" + Quote(start_log.string()));
    if (started == kSkipExitCode) {
      GTEST_SKIP() << "Wine cannot run 32-bit programs on this machine";
    }
    ASSERT_EQ(started, 0) << "Wine could not be started for this test:\n" << ReadText(start_log);
    server_running_ = true;
    const fs::path letter = fs::path(VDSETUP_WINEPREFIX) / "dosdevices" / "s:";
    fs::remove(letter);
    fs::create_directory_symlink(drive_, letter);
  }

  void TearDown() override {
    if (server_running_) {
      Winerun("stop");
    }
    fs::remove(fs::path(VDSETUP_WINEPREFIX) / "dosdevices" / "s:");
  }

  static int Winerun(const std::string& arguments, const std::string& redirect = " >/dev/null 2>&1") {
    const int status = std::system((Quote(VDSETUP_WINERUN) + " " + arguments + redirect).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path ReportPath() const { return work_ / "report.txt"; }
  fs::path CallLogPath() const { return work_ / "calls.txt"; }

  // A folder on drive S:, named the Windows way ("SETUP\\SUB").
  fs::path Folder(const std::string& windows_relative) const {
    std::string relative = windows_relative;
    for (char& c : relative) {
      if (c == '\\') {
        c = '/';
      }
    }
    const fs::path folder = drive_ / relative;
    fs::create_directories(folder);
    return folder;
  }

  // Puts the companion program into a folder of drive S: under a name.
  void PlaceProgram(const std::string& windows_relative_folder, const std::string& name = "Vandtask.exe") const {
    fs::copy_file(VDSETUP_VANDTASK, Folder(windows_relative_folder) / name, fs::copy_options::overwrite_existing);
  }

  // Calls a function of a library the way the setup engine does, with the
  // script's string, from the current directory S:\START.
  CallOutcome Call(const std::string& library, const std::string& function, const std::string& text) const {
    const fs::path text_file = work_ / "string.txt";
    std::ofstream(text_file, std::ios::binary) << text;
    const fs::path output = work_ / "setupcall.txt";
    const fs::path wine_log = work_ / "wine.log";
    CallOutcome outcome;
    // A status of 128 or above is no answer of the program: Wine (under emulation) was
    // killed by a signal, as a loaded machine can make it at start-up. The call is tried
    // again from a clean slate, a bounded number of times. A run that timed out (124) is
    // not: its two minutes would not fit the test's time twice.
    constexpr int kAttempts = 3;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      std::error_code ignored;
      for (const fs::path& file : {output, ReportPath(), CallLogPath()}) {
        fs::remove(file, ignored);
      }
      outcome.exit_code = Winerun("run " + Quote(VDSETUP_SETUPCALL) + " " + Quote(library) + " " + Quote(function) +
                                      " " + Quote(WindowsPath(text_file)) + " 'S:\\START'",
                                  " >" + Quote(output.string()) + " 2>" + Quote(wine_log.string()));
      if (outcome.exit_code == 124) {
        ADD_FAILURE() << "Wine did not finish " << function << " within two minutes; Wine's output:\n"
                      << ReadText(wine_log);
        break;
      }
      if (outcome.exit_code >= 0 && outcome.exit_code < 128) {
        break;
      }
      if (attempt == kAttempts) {
        ADD_FAILURE() << "Wine did not run " << function << " in " << kAttempts << " attempts (last exit status "
                      << outcome.exit_code << "); Wine's output:\n"
                      << ReadText(wine_log);
      }
    }
    outcome.printed = ParseLines(ReadText(output));
    return outcome;
  }

  CallOutcome RunVandtask(const std::string& path) const {
    return Call(WindowsPath(VDSETUP_RECORDING_DLL), "RunVandtask", path);
  }

  // The companion program's report, waited for up to a minute.
  std::map<std::string, std::string> AwaitReport() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(ReportPath()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ParseLines(ReadText(ReportPath()));
  }

  Calls LoggedCalls() const { return ParseCallLog(ReadText(CallLogPath())); }

  static void ExpectEngineValuesKept(const CallOutcome& outcome) {
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.printed.at("number"), "unchanged");
    EXPECT_EQ(outcome.printed.at("string"), "unchanged");
  }

 private:
  test_support::Environment env_;
  test_support::TempFolder work_{"vdsetup-wine"};
  fs::path drive_;
  bool server_running_ = false;
};

TEST_F(VdsetupWine, StartsTheProgramHiddenInTheGivenDirectory) {
  PlaceProgram("SETUP");

  const CallOutcome outcome = RunVandtask("S:\\SETUP\\");

  ASSERT_EQ(outcome.printed.count("result"), 1U) << "setupcall printed nothing; see wine.log";
  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  EXPECT_EQ(outcome.printed.at("cwd"), "S:\\SETUP") << "the engine keeps the new current directory";
  EXPECT_EQ(LoggedCalls(), (Calls{{"WinExec", "\"S:\\SETUP\\Vandtask.exe\"", "0"}}));
  const auto report = AwaitReport();
  EXPECT_EQ(report.at("module"), "S:\\SETUP\\Vandtask.exe");
  EXPECT_EQ(report.at("cwd"), "S:\\SETUP");
  EXPECT_EQ(report.at("hidden"), "yes");
}

// Unquoted, "S:\VANDREL SETUP\Vandtask.exe" would start S:\VANDREL.exe.
TEST_F(VdsetupWine, ABlankInTheDirectoryDoesNotEndTheProgramName) {
  PlaceProgram("VANDREL SETUP");
  PlaceProgram("", "VANDREL.exe");

  const CallOutcome outcome = RunVandtask("S:\\VANDREL SETUP\\");

  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  const auto report = AwaitReport();
  EXPECT_EQ(report.at("module"), "S:\\VANDREL SETUP\\Vandtask.exe");
  EXPECT_EQ(report.at("cwd"), "S:\\VANDREL SETUP");
  EXPECT_EQ(report.at("hidden"), "yes");
}

TEST_F(VdsetupWine, AMissingDirectoryIsReportedAndTheStartStillTried) {
  const CallOutcome outcome = RunVandtask("S:\\NOSUCH\\");

  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  EXPECT_EQ(outcome.printed.at("cwd"), "S:\\START");
  EXPECT_EQ(LoggedCalls(), (Calls{{"MessageBoxA", "0", "chdir error", "S:\\NOSUCH", "0"},
                                  {"WinExec", "\"S:\\NOSUCH\\Vandtask.exe\"", "0"}}));
}

// The last character goes whatever it is: S:\SETU is missing, and the program
// started is S:\SETUPVandtask.exe, from the directory the engine was in.
TEST_F(VdsetupWine, APathWithoutTrailingBackslashLosesItsLastLetter) {
  PlaceProgram("SETUP");
  PlaceProgram("", "SETUPVandtask.exe");

  const CallOutcome outcome = RunVandtask("S:\\SETUP");

  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  EXPECT_EQ(LoggedCalls(), (Calls{{"MessageBoxA", "0", "chdir error", "S:\\SETU", "0"},
                                  {"WinExec", "\"S:\\SETUPVandtask.exe\"", "0"}}));
  const auto report = AwaitReport();
  EXPECT_EQ(report.at("module"), "S:\\SETUPVandtask.exe");
  EXPECT_EQ(report.at("cwd"), "S:\\START");
}

// "S:\" shortened is "S:", which alone would name S:'s current directory.
TEST_F(VdsetupWine, ARootPathMakesTheDriveRootCurrent) {
  PlaceProgram("");

  const CallOutcome outcome = RunVandtask("S:\\");

  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  EXPECT_EQ(outcome.printed.at("cwd"), "S:\\");
  const auto report = AwaitReport();
  EXPECT_EQ(report.at("module"), "S:\\Vandtask.exe");
  EXPECT_EQ(report.at("cwd"), "S:\\");
}

TEST_F(VdsetupWine, APathOf187CharactersStillFits) {
  // "S:\" + four folders of 45 characters and their backslashes = 187.
  std::string relative;
  for (const char letter : {'A', 'B', 'C', 'D'}) {
    relative += std::string(45, letter) + "\\";
  }
  const std::string path = "S:\\" + relative;
  ASSERT_EQ(path.size(), 187U);
  PlaceProgram(relative);

  const CallOutcome outcome = RunVandtask(path);

  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  const std::string directory = path.substr(0, path.size() - 1);
  EXPECT_EQ(outcome.printed.at("cwd"), directory);
  const auto report = AwaitReport();
  EXPECT_EQ(report.at("module"), path + "Vandtask.exe");
  EXPECT_EQ(report.at("cwd"), directory);
}

// Outside the 200-byte buffer's reach: nothing happens.
TEST_F(VdsetupWine, AnEmptyOrOverlongPathChangesAndStartsNothing) {
  std::string relative;
  for (const char letter : {'A', 'B', 'C', 'D'}) {
    relative += std::string(45, letter) + "\\";
  }
  const std::string overlong = "S:\\X" + relative;
  ASSERT_EQ(overlong.size(), 188U);
  PlaceProgram(relative);
  PlaceProgram("X" + relative);

  for (const std::string& path : {std::string(), overlong}) {
    SCOPED_TRACE(path.size());
    const CallOutcome outcome = RunVandtask(path);
    EXPECT_EQ(outcome.printed.at("result"), "0");
    ExpectEngineValuesKept(outcome);
    EXPECT_EQ(outcome.printed.at("cwd"), "S:\\START");
  }
  EXPECT_EQ(LoggedCalls(), Calls{});
  EXPECT_FALSE(fs::exists(ReportPath()));
}

TEST_F(VdsetupWine, RebootSetupAsksForARestart) {
  const CallOutcome outcome = Call(WindowsPath(VDSETUP_RECORDING_DLL), "RebootSetup", "S:\\SETUP\\");

  EXPECT_EQ(outcome.printed.at("result"), "0");
  ExpectEngineValuesKept(outcome);
  EXPECT_EQ(outcome.printed.at("cwd"), "S:\\START");
  EXPECT_EQ(LoggedCalls(), (Calls{{"ExitWindowsEx", "2", "0"}}));
}

// The shipped library, as the engine binds it: -1 without library or name.
TEST_F(VdsetupWine, TheShippedLibraryIsFoundByPathAndName) {
  PlaceProgram("SETUP");
  const std::string library = WindowsPath(VDSETUP_DLL);

  const CallOutcome started = Call(library, "RunVandtask", "S:\\SETUP\\");
  EXPECT_EQ(started.printed.at("result"), "0");
  ExpectEngineValuesKept(started);
  // The shipped library makes its own call of WinExec: the companion starts hidden there too.
  const auto report = AwaitReport();
  EXPECT_EQ(report.at("module"), "S:\\SETUP\\Vandtask.exe");
  EXPECT_EQ(report.at("cwd"), "S:\\SETUP");
  EXPECT_EQ(report.at("hidden"), "yes");

  for (const auto& [path, function] : std::vector<std::pair<std::string, std::string>>{
           {library, "RunVandTask"}, {library, "RunVandtask@12"}, {"S:\\NOSUCH\\vdsetup.dll", "RunVandtask"}}) {
    SCOPED_TRACE(path + " " + function);
    const CallOutcome outcome = Call(path, function, "S:\\SETUP\\");
    EXPECT_EQ(outcome.printed.at("result"), "-1");
    ExpectEngineValuesKept(outcome);
  }
}

}  // namespace
}  // namespace vdsetup
