// vandcap: the audio capture program, run on the machine. Its parameters are the words of the
// command line that started it.
#include <cstdio>
#include <string>

#include "capture_main.h"
#include "machine/windows_program.h"

int main(int argc, char** argv) {
  try {
    machine::StartWindowsProgram("VANDCAP", "C:\\VANDREL\\VANDCAP.EXE");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vandcap: %s\n", e.what());
    return 1;
  }
  std::string command_line;
  for (int k = 1; k < argc; ++k) {
    if (k > 1) command_line += ' ';
    command_line += argv[k];
  }
  return vandcap::CaptureMain(std::move(command_line));
}
