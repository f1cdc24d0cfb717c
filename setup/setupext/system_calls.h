// The system services that vdsetup reaches beyond changing the directory.
//
// The shipped library calls USER32 and KERNEL32 directly. The test copy of the
// library is compiled with VDSETUP_RECORD_CALLS: there the message box and the
// restart are written to a log instead of being carried out, and the program
// start is logged before it is carried out, so that tests can watch them
// without a display and without restarting anything.
#pragma once

#include <windows.h>

namespace vdsetup::sys {

#ifdef VDSETUP_RECORD_CALLS

int ShowMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
UINT StartProgram(LPCSTR command_line, UINT show);
BOOL RestartWindows(UINT flags, DWORD reason);

#else

inline int ShowMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxA(owner, text, caption, type);
}

inline UINT StartProgram(LPCSTR command_line, UINT show) { return WinExec(command_line, show); }

inline BOOL RestartWindows(UINT flags, DWORD reason) { return ExitWindowsEx(flags, reason); }

#endif

}  // namespace vdsetup::sys
