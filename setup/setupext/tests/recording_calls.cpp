// The system services of the test copy of vdsetup: each call is appended as
// one tab-separated line to the file named by VDSETUP_CALL_LOG. The message
// box answers OK at once and the restart is not carried out; the program
// start is carried out after it has been logged.

#include <windows.h>

#include "system_calls.h"

namespace {

void AppendLine(const char* line) {
  char log_path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VDSETUP_CALL_LOG", log_path, sizeof log_path);
  if (length == 0 || length >= sizeof log_path) {
    return;
  }
  HANDLE file =
      CreateFileA(log_path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  WriteFile(file, line, lstrlenA(line), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

namespace vdsetup::sys {

int ShowMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  char line[1024];
  wsprintfA(line, "MessageBoxA\t%lu\t%s\t%s\t%u\n", reinterpret_cast<unsigned long>(owner), caption, text, type);
  AppendLine(line);
  return IDOK;
}

UINT StartProgram(LPCSTR command_line, UINT show) {
  char line[1024];
  wsprintfA(line, "WinExec\t%s\t%u\n", command_line, show);
  AppendLine(line);
  return WinExec(command_line, show);
}

BOOL RestartWindows(UINT flags, DWORD reason) {
  char line[128];
  wsprintfA(line, "ExitWindowsEx\t%u\t%lu\n", flags, reason);
  AppendLine(line);
  return TRUE;
}

}  // namespace vdsetup::sys
