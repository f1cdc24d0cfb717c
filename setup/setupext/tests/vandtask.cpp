// A stand-in for the companion program Vandtask.exe: it writes where and how
// it was started to the file named by VANDTASK_REPORT and ends.
//
// The report holds module=PATH, cwd=DIRECTORY and hidden=yes|no (yes when the
// start-up information asks for the window to be hidden). It is written under
// a temporary name and renamed, so a reader never sees half of it.

#include <windows.h>

#include <cstdio>

int main() {
  char report[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("VANDTASK_REPORT", report, sizeof report);
  if (length == 0 || length >= sizeof report - 4) {
    return 1;
  }
  char module[MAX_PATH + 1];
  if (GetModuleFileNameA(nullptr, module, sizeof module) == 0) {
    module[0] = '\0';
  }
  char directory[MAX_PATH + 1];
  if (GetCurrentDirectoryA(sizeof directory, directory) == 0) {
    directory[0] = '\0';
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  const bool hidden = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;

  char partial[MAX_PATH + 4];
  std::snprintf(partial, sizeof partial, "%s.new", report);
  std::FILE* file = std::fopen(partial, "wb");
  if (file == nullptr) {
    return 1;
  }
  std::fprintf(file, "module=%s\ncwd=%s\nhidden=%s\n", module, directory, hidden ? "yes" : "no");
  std::fclose(file);
  return MoveFileExA(partial, report, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
