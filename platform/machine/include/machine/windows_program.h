// Starting one of the Windows programs on the machine: the machine attached, the Windows
// session joined (so other programs find its windows), the Windows directories, its own module
// name and the table of programs that WinExec can start, and the drawn view unless the
// environment asks for none (VANDREL_HEADLESS=1, for tests and scripts).
#pragma once

#include <functional>
#include <string>

namespace machine {

inline constexpr char kHeadlessVariable[] = "VANDREL_HEADLESS";

// Throws MachineError when the machine cannot be used.
void StartWindowsProgram(const std::string& module_name, const std::string& dos_program_path);

// The end of a Windows program's help text: the options every one has and the environment it
// reads.
inline constexpr char kWindowsProgramHelpEnd[] =
    "  --help        show this text\n"
    "  --version     show the suite's version\n"
    "\n"
    "Environment:\n"
    "  VANDREL_MACHINE   the machine folder (default: $XDG_DATA_HOME/vandrel/machine, else\n"
    "                    ~/.local/share/vandrel/machine; made when it holds no machine)\n"
    "  VANDREL_HEADLESS  1: run without windows; what message boxes say goes to standard error\n"
    "  DISPLAY           the X display the window opens on\n"
    "\n";

// A Windows program's main(): --help and --version are answered (`help` printed, or "program
// VERSION"); else the program starts on the machine, a failure to start printed as "program:
// message" with exit status 1, and `run` runs it. A program that reads no command line
// (`reads_command_line` false) refuses any other word that looks like an option, with exit
// status 2, so that a mistyped --help does not run it.
int WindowsProgramMain(int argc, char** argv, const std::string& program, const std::string& help,
                       bool reads_command_line, const std::string& module_name, const std::string& dos_program_path,
                       const std::function<int()>& run);

}  // namespace machine
