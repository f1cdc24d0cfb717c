// VANDCAP's program block: single instance, the drive access and the driver checks, then the
// capture window and the hidden progress window, or one of the three start-up messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandcap {

inline constexpr char kWindowTitle[] = "Vandrel Audio Capture";
inline constexpr char kNoDriverMessage[] = "Vandrel CD-ROM device driver must be loaded.";

// The program's command line after the program name; the capture window reads it.
extern std::string CaptureCommandLine;

// The drive number that the command line asks for: the first character of its first word
// (words are separated by blanks and control characters) minus "A", as it stands; nullopt when
// the command line holds no word.
std::optional<int> WantedDrive(std::string_view command_line);

// The program's start-up up to its message loop: unit start-ups, single instance, the drive
// access and driver checks (each failure shows its message), then the capture window and the
// hidden progress window. False when the program ends there.
bool StartCaptureProgram(std::string command_line);

// Runs the program from its unit start-ups to the end of its message loop; the exit code.
int CaptureMain(std::string command_line);

// Every global of the program and its shared units (CaptureCommandLine included) as at the
// program's load, so that the program can run again in the same process (tests). Forms are
// forgotten, not freed.
void ResetProgramGlobals();

}  // namespace vandcap
