// Machine and test controls of the stand-ins for the Windows directories, the program's own
// module, the start of programs (WinExec) and the exit to DOS (ExitWindowsExec).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace win::control {

// Environment variables that a started program finds, so that its own machine layer can take
// them over with `TakeStartFromEnvironment`.
inline constexpr const char* kShowVariable = "VANDREL_SHOW";            // the show state, decimal
inline constexpr const char* kModuleVariable = "VANDREL_MODULE";        // the program's DOS path
inline constexpr const char* kCommandLineVariable = "VANDREL_CMDLINE";  // its command line's tail

struct SystemSettings {
  std::string windows_directory = "C:\\WINDOWS";
  std::string system_directory = "C:\\WINDOWS\\SYSTEM";
  // This program's DOS path (GetModuleFileName), its command line after the program name
  // (lpCmdLine) and the show state that it was started with (nCmdShow).
  std::string module_file_name;
  std::string command_line;
  UINT show_command = 1;  // SW_SHOWNORMAL
  // Programs of ours: canonical DOS path (see MapProgram) -> host executable.
  std::map<std::string, std::string> programs;
  // Variables added to the environment of every started program (besides the inherited ones).
  std::map<std::string, std::string> child_environment;
  // Where the machine keeps its log; every entry also goes to the in-memory log.
  std::function<void(const std::string&)> log_sink;
  // Ends Windows, runs the DOS program (canonical path, parameters) and starts Windows again; true
  // when Windows ended. Without a hook Windows refuses to end.
  std::function<bool(const std::string& program, const std::string& parameters)> exit_windows;
  // Runs `work`, a read-modify-write of a file that programs share (a profile, from its read to
  // its rename), under the machine's lock on its files, so that programs writing at once lose no
  // update; false when the lock could not be taken and `work` did not run. Without a hook the
  // work runs unlocked.
  std::function<bool(const std::function<void()>& work)> with_file_lock;
};

// Starts afresh with the given settings and an empty log. Programs already started keep running
// and are still reaped.
void ResetSystem(const SystemSettings& settings = {});
SystemSettings& System();

// Makes WinExec of `dos_path` (absolute, any case) start the host executable `host_executable`.
void MapProgram(std::string_view dos_path, std::string host_executable);

// Windows starting (again, after ExitWindowsExec): WinExec of each program named on WIN.INI's
// [windows] load= line (minimised) and run= line (normal), names separated by blanks or commas,
// then of each item of Program Manager's StartUp group.
void StartWindows();

// Windows starting with no program running: a WIN.INI that is missing while WIN$TEMP.INI lies
// beside it was being replaced by that copy (deleted, then the copy renamed to it) when the
// replacing program was stopped between the two steps. The copy is complete by then, and takes
// WIN.INI's place. Runs as the first program joins the session, and before each profile write
// (programs that run on would otherwise write into a new, empty WIN.INI).
void RecoverWinIni();

// Everything recorded since the last reset, oldest first.
const std::vector<std::string>& Log();

// Takes module file name, command line and show state from the variables above, when present.
void TakeStartFromEnvironment();

// Programs started by WinExec that have not been seen to end. Waits until all have ended, for at
// most `limit`; true when none is left.
int RunningProgramCount();
bool WaitForStartedPrograms(std::chrono::milliseconds limit);

}  // namespace win::control
