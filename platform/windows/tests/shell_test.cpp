/*
 * Tests the shell calls of the Windows layer on a temporary machine: directory and module-name
 * queries cut to the caller's buffer, attaching a session repairs a stopped WIN.INI rewrite,
 * WinExec starts mapped programs as host processes and only records the rest, and ExitWindowsExec
 * asks windows and a hook before leaving. WinExecTest points the recorder program at a file
 * through the environment and collects log entries through the sink. This lets each test compare
 * what the child wrote, what was logged and what the sink received.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "temp_machine.h"
#include "test_support/assertions.h"
#include "win/shell.h"
#include "win/system_control.h"
#include "win/user.h"
#include "win/user_control.h"

namespace win {
namespace {

using win::UINT;

// USER's show states (nCmdShow).
constexpr UINT kShowNormal = 1;
// Passed to WinExec in the first WinExecTest; the recorder reports it back as "show 6".
constexpr UINT kMinimize = 6;
using testing::TempMachine;

class ShellTest : public TempMachine {};

// One buffer size handed to GetWindowsDirectory, with the text expected in the buffer and the
// count it must return.
struct CutCase {
  UINT size;
  const char* expected;  // nullptr: the buffer is not touched
  UINT result;
};

TEST_F(ShellTest, DirectoriesAndModuleNameAreCutToTheBuffer) {
  // "C:\WINDOWS" has 10 characters: Windows 3.1 reports the size that a short buffer would need.
  const CutCase cases[] = {
      {127, "C:\\WINDOWS", 10}, {11, "C:\\WINDOWS", 10}, {10, "C:\\WINDOW", 11}, {1, "", 11}, {0, nullptr, 11},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[128];
    // Filling with '#' tells an untouched buffer from a written one; with size 0 the first byte
    // must still be '#'.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // Trace for size 10: only 9 characters plus the terminator fit, giving "C:\WINDOW", and the
    // result is 11, the full 10 characters plus the terminator.
    EXPECT_EQ(win::GetWindowsDirectory(buffer, c.size), c.result);
    if (c.expected != nullptr) {
      EXPECT_STREQ(buffer, c.expected);
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
  }
  char buffer[128];
  // When the text fits, the count is its length without the terminator: "C:\WINDOWS\SYSTEM" has 17
  // characters.
  EXPECT_EQ(win::GetSystemDirectory(buffer, 127), 17);
  EXPECT_STREQ(buffer, "C:\\WINDOWS\\SYSTEM");

  win::control::System().module_file_name = "C:\\VANDREL\\VANDWIN.EXE";
  EXPECT_EQ(win::GetModuleFileName(1, buffer, 128), 22);
  EXPECT_STREQ(buffer, "C:\\VANDREL\\VANDWIN.EXE");
  // Here a size of 8 keeps 7 characters and returns 7, the count copied, unlike the directory
  // calls, which return the size needed.
  EXPECT_EQ(win::GetModuleFileName(1, buffer, 8), 7);
  EXPECT_STREQ(buffer, "C:\\VAND");
}

// Windows starting after a rewrite of WIN.INI was stopped between deleting WIN.INI and renaming
// WIN$TEMP.INI to it: the copy takes WIN.INI's place. With WIN.INI there (the copy perhaps half
// written, the rewrite stopped before the delete) both stay as they are.
TEST_F(ShellTest, WindowsStartingPutsACopyLeftInsteadOfWinIniInItsPlace) {
  const std::string settings = "[windows]\r\nload=nwpopup.exe\r\n";
  WriteHost("C/WINDOWS/WIN$TEMP.INI", settings);
  // Attaching and then detaching stands for Windows starting and stopping; the repair happens in
  // between.
  ASSERT_TRUE(win::control::AttachSession(root_ / "session", "FIRST"));
  win::control::DetachSession();
  EXPECT_EQ(ReadHost("C/WINDOWS/WIN.INI"), settings);
  EXPECT_FALSE(ReadHost("C/WINDOWS/WIN$TEMP.INI").has_value());

  // A half-written copy next to an existing WIN.INI must be left alone, and WIN.INI must keep its
  // content.
  WriteHost("C/WINDOWS/WIN$TEMP.INI", "[windows]\r\nlo");
  ASSERT_TRUE(win::control::AttachSession(root_ / "session", "SECOND"));
  win::control::DetachSession();
  EXPECT_EQ(ReadHost("C/WINDOWS/WIN.INI"), settings);
  EXPECT_EQ(ReadHost("C/WINDOWS/WIN$TEMP.INI"), "[windows]\r\nlo");

  // A directory of that name is no copy of WIN.INI.
  std::filesystem::remove(Host("C/WINDOWS/WIN.INI"));
  std::filesystem::remove(Host("C/WINDOWS/WIN$TEMP.INI"));
  // With WIN.INI gone, a directory named WIN$TEMP.INI must neither be renamed nor produce a
  // WIN.INI.
  std::filesystem::create_directory(Host("C/WINDOWS/WIN$TEMP.INI"));
  ASSERT_TRUE(win::control::AttachSession(root_ / "session", "THIRD"));
  win::control::DetachSession();
  EXPECT_FALSE(std::filesystem::exists(Host("C/WINDOWS/WIN.INI")));
  EXPECT_TRUE(std::filesystem::is_directory(Host("C/WINDOWS/WIN$TEMP.INI")));
}

class WinExecTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The child inherits WIN16_RECORD_FILE and writes its record here.
    record_ = Host("record.txt");
    env_.Set("WIN16_RECORD_FILE", record_.string());
    // Every log entry also goes to sunk_, so a test can check that the sink and Log() agree.
    win::control::System().log_sink = [this](const std::string& entry) { sunk_.push_back(entry); };
  }

  // What the started recorder wrote, once it has ended (bounded wait).
  std::vector<std::string> Recorded() {
    // Waiting for started programs to end keeps the record from being read while still partly
    // written.
    EXPECT_TRUE(win::control::WaitForStartedPrograms(std::chrono::seconds(20)));
    std::vector<std::string> lines;
    std::string text = ReadHost("record.txt").value_or("");
    // Each '\n'-ended line becomes one entry; a final newline adds no empty entry.
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }

  std::filesystem::path record_;
  std::vector<std::string> sunk_;
};

TEST_F(WinExecTest, MappedProgramStartsAsAHostProcessWithItsWordsAndNoShell) {
  win::control::MapProgram("c:\\vandrel\\vandcap.exe", ARGV_RECORDER);
  // The recorder reports this as "machine ..."; without it, as in the next test, it reports
  // "machine (none)".
  win::control::System().child_environment["VANDREL_MACHINE"] = root_.string();
  const std::string trap = Host("trap").string();
  // The tail is full of shell syntax. The expected words show it split only on spaces, with quotes
  // kept as characters, and the trap file never appears, so no shell ran.
  const std::string tail = "E $(touch " + trap + ") ; touch " + trap + " | \"two words\" `id` &";
  UINT result = win::WinExec(("C:\\VANDREL\\VANDCAP.EXE " + tail).c_str(), kMinimize);
  // Values above 31 mean success, as in Windows 3.1.
  EXPECT_GT(result, 31);
  std::vector<std::string> expected{"arg E",           "arg $(touch", "arg " + trap + ")",
                                    "arg ;",           "arg touch",   "arg " + trap,
                                    "arg |",           "arg \"two",   "arg words\"",
                                    "arg `id`",        "arg &",       "module C:\\VANDREL\\VANDCAP.EXE",
                                    "cmdline " + tail, "show 6",      "machine " + root_.string()};
  EXPECT_EQ(Recorded(), expected);
  EXPECT_FALSE(std::filesystem::exists(trap));
  // By now Recorded() has waited, so no started program is still counted.
  EXPECT_EQ(win::control::RunningProgramCount(), 0);
  ASSERT_EQ(win::control::Log().size(), 1u);
  EXPECT_EQ(win::control::Log()[0].rfind("WinExec C:\\VANDREL\\VANDCAP.EXE E $(touch", 0), 0u);
  EXPECT_EQ(sunk_, win::control::Log());
}

TEST_F(WinExecTest, RelativeNameWithoutExtensionFindsTheMappedProgram) {
  std::filesystem::create_directories(Host("C/VANDREL"));
  ASSERT_HEX_EQ(dos::ChangeDirectory("C:\\VANDREL"), dos::kErrorNone);
  win::control::MapProgram("C:\\VANDREL\\VANDCAP.EXE", ARGV_RECORDER);
  // With the current directory C:\VANDREL, "vandcap" gains the directory and ".EXE" and then
  // matches the mapping.
  EXPECT_GT(win::WinExec("vandcap", kShowNormal), 31);
  EXPECT_EQ(Recorded(),
            (std::vector<std::string>{"module C:\\VANDREL\\VANDCAP.EXE", "cmdline ", "show 1", "machine (none)"}));
}

TEST_F(WinExecTest, MappedProgramThatCannotStartReportsFileNotFound) {
  win::control::MapProgram("C:\\VANDREL\\VANDCAP.EXE", Host("no-such-program").string());
  // A mapped host program that cannot be started makes WinExec return 2, file not found, and logs
  // the failure.
  EXPECT_EQ(win::WinExec("C:\\VANDREL\\VANDCAP.EXE E", kShowNormal), 2);
  EXPECT_EQ(win::control::RunningProgramCount(), 0);
  ASSERT_EQ(win::control::Log().size(), 1u);
  EXPECT_NE(win::control::Log()[0].find("could not start"), std::string::npos);
}

struct UnmappedCase {
  const char* command;
  UINT result;
  const char* log;  // nullptr: nothing recorded
};

TEST_F(WinExecTest, OtherProgramsAreOnlyRecorded) {
  // A disc's program is an executable script on the host: running it would leave a mark.
  const std::string mark = Host("mark").string();
  WriteHost("D/PLAYER.EXE", "#!/bin/sh\ntouch " + mark + "\n");
  std::filesystem::permissions(Host("D/PLAYER.EXE"), std::filesystem::perms::owner_all);
  WriteHost("C/WINDOWS/NOTEPAD.EXE", "MZ");
  ASSERT_HEX_EQ(dos::SetCurrentDrive(3), dos::kErrorNone);
  // Found but unmapped programs return 33 and are logged as "(not run)". A missing file gives 2
  // and a missing directory gives 3. A blank command gives 2 and logs nothing. NOTEPAD is found in
  // C:\WINDOWS.
  const UnmappedCase cases[] = {
      {"D:PLAYER.EXE", 33, "WinExec D:\\PLAYER.EXE [show 1] (not run)"},
      {"  d:\\player /auto ; rm x", 33, "WinExec D:\\PLAYER.EXE /auto ; rm x [show 1] (not run)"},
      {"NOTEPAD README.TXT", 33, "WinExec C:\\WINDOWS\\NOTEPAD.EXE README.TXT [show 1] (not run)"},
      {"D:\\NOPE.EXE", 2, "WinExec D:\\NOPE.EXE [show 1] (file not found)"},
      {"D:\\NODIR\\X.EXE", 3, "WinExec D:\\NODIR\\X.EXE [show 1] (file not found)"},
      {"   ", 2, nullptr},
  };
  for (const UnmappedCase& c : cases) {
    SCOPED_TRACE(c.command);
    // Resetting per case leaves only that case's entry in Log().
    win::control::ResetSystem();
    EXPECT_EQ(win::WinExec(c.command, kShowNormal), c.result);
    EXPECT_EQ(win::control::Log(), c.log ? std::vector<std::string>{c.log} : std::vector<std::string>{});
  }
  EXPECT_EQ(win::control::RunningProgramCount(), 0);
  // No mark proves the executable script on D was never run.
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(ShellTest, ExitWindowsExecIsRecordedAndRefusedWithoutTheMachine) {
  // With no exit_windows hook set, the call is logged and then refused, returning 0.
  EXPECT_EQ(win::ExitWindowsExec("C:\\VANDREL\\VANDREL.EXE", "/A"), 0);
  EXPECT_EQ(win::control::Log(),
            (std::vector<std::string>{"ExitWindowsExec C:\\VANDREL\\VANDREL.EXE /A", "ExitWindowsExec refused"}));

  win::control::ResetSystem();
  std::vector<std::string> ran;
  bool accept = true;
  win::control::System().exit_windows = [&](const std::string& program, const std::string& parameters) {
    ran.push_back(program + "|" + parameters);
    return accept;
  };
  // The program name reaches the hook upper-cased and without the ".\" step.
  EXPECT_EQ(win::ExitWindowsExec("c:\\vandrel\\.\\vandrel.exe", "/D"), 1);
  accept = false;
  // Null parameters reach the hook as an empty string and are left out of the log line. A refusing
  // hook makes the call return 0 and adds "ExitWindowsExec refused".
  EXPECT_EQ(win::ExitWindowsExec("C:\\VANDREL\\VANDREL.EXE", nullptr), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"C:\\VANDREL\\VANDREL.EXE|/D", "C:\\VANDREL\\VANDREL.EXE|"}));
  EXPECT_EQ(win::control::Log(),
            (std::vector<std::string>{"ExitWindowsExec C:\\VANDREL\\VANDREL.EXE /D",
                                      "ExitWindowsExec C:\\VANDREL\\VANDREL.EXE", "ExitWindowsExec refused"}));
}

TEST_F(ShellTest, ExitWindowsExecAsksEveryTopLevelWindowFirst) {
  win::control::ResetUser();
  std::vector<std::string> ran;
  win::control::System().exit_windows = [&](const std::string& program, const std::string&) {
    ran.push_back(program);
    return true;
  };
  int asked = 0;
  bool may_end = false;
  // Only WM_QUERYENDSESSION is answered here, with 1 to allow ending or 0 to refuse; every other
  // message goes to DefWindowProc.
  auto proc = [&](win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) -> win::LRESULT {
    if (msg != win::WM_QUERYENDSESSION) return win::DefWindowProc(hwnd, msg, wparam, lparam);
    ++asked;
    return may_end ? 1 : 0;
  };
  win::CreateWindow("A", "Quiet", 0, 0, 0, 10, 10, 0, 0, {});  // the default answer lets Windows end
  win::CreateWindow("B", "Busy", 0, 0, 0, 10, 10, 0, 0, proc);
  // The one refusal stops the exit before the hook runs, so ran stays empty.
  EXPECT_EQ(win::ExitWindowsExec("C:\\VANDREL\\VANDREL.EXE", "/A"), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(win::control::Log().back(), "ExitWindowsExec refused by the program's own window");
  may_end = true;
  // Once the busy window agrees, the hook runs once and the call returns 1; asked counts both
  // queries to that window.
  EXPECT_EQ(win::ExitWindowsExec("C:\\VANDREL\\VANDREL.EXE", "/A"), 1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ran.size(), 1u);
  win::control::ResetUser();
}

}  // namespace
}  // namespace win
