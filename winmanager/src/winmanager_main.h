// VANDWIN's program block: single instance, the duplicate 3-D controls library, the drive
// access and the driver checks, then the main window or one of the three failure outcomes.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vandwin {

inline constexpr char kWindowTitle[] = "Vandrel Manager";
inline constexpr char kVersionLine[] = "Vandrel Manager for Windows version 1.64";
inline constexpr uint16_t kErrorWindowMilliseconds = 7500;

// Runs the program from its unit start-ups to the end of its message loop; the exit code.
int WinManagerMain();

// Every global of the program and its shared units as at the program's load, so that the program
// can run again in the same process (tests). Forms are forgotten, not freed.
void ResetProgramGlobals();

// Dispatches the window's messages until its timer fires once. Also ends when Windows has no
// timer left or the message loop ends, so it can never wait for ever.
void WaitTimerMessage(win::HWND window, uint16_t milliseconds);

}  // namespace vandwin
