// KERNEL and USER: starting programs, leaving Windows for a DOS program, and the program's own
// file and the Windows directories.
#pragma once

#include "win/types.h"

namespace win {

// Starts the program named by the command line's first word (a DOS path; ".EXE" added when it has
// no extension; a name without drive or directory is looked for in the current directory, the
// Windows directory, the system directory and the directory of this program). The rest of the
// line is the program's command line. Result: an instance handle above 31 when the program was
// started, else an error: 2 file not found, 3 path not found, 11 not a program, 0 out of resources.
// `show` is the program's first show state, one of USER's SW_ values (nCmdShow).
UINT WinExec(LPCSTR command_line, UINT show);

// Ends Windows, runs the DOS program with its parameters and starts Windows again. Every top-level
// window of every program of the session is asked first (WM_QUERYENDSESSION); when one answers 0,
// Windows does not end. When all agree, each is told (WM_ENDSESSION) and the other programs end
// before the DOS program runs. Returns only when Windows did not end (FALSE) or, in this
// stand-in, after the restart (TRUE).
BOOL ExitWindowsExec(LPCSTR program, LPCSTR parameters);

// The program's own DOS path. Cut to the buffer's size less one; the result is the number of
// characters copied.
int GetModuleFileName(HINSTANCE instance, LPSTR buffer, int size);

// The Windows directory and the system directory, without a trailing backslash (except a root).
// Cut to the buffer's size less one; the result is the path's length when it fitted, otherwise
// the size that the buffer would need (length + 1), as Windows 3.1 reports it.
UINT GetWindowsDirectory(LPSTR buffer, UINT size);
UINT GetSystemDirectory(LPSTR buffer, UINT size);

// Sends a text to the debugger: here it becomes an entry of the system's log (a line break at its
// end is dropped).
void OutputDebugString(LPCSTR text);

}  // namespace win
