// vandwin: the Windows drive manager, run on the machine.
#include <cstdio>

#include "machine/error.h"
#include "machine/windows_program.h"
#include "winmanager_main.h"

int main() {
  try {
    machine::StartWindowsProgram("VANDWIN", "C:\\VANDREL\\VANDWIN.EXE");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vandwin: %s\n", e.what());
    return 1;
  }
  return vandwin::WinManagerMain();
}
