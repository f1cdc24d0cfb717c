// Starting one of the Windows programs on the machine: the machine attached, the Windows
// session joined (so other programs find its windows), the Windows directories, its own module
// name and the table of programs that WinExec can start, and the drawn view unless the
// environment asks for none (VANDREL_HEADLESS=1, for tests and scripts).
#pragma once

#include <string>

namespace machine {

inline constexpr char kHeadlessVariable[] = "VANDREL_HEADLESS";

// Throws MachineError when the machine cannot be used.
void StartWindowsProgram(const std::string& module_name, const std::string& dos_program_path);

}  // namespace machine
