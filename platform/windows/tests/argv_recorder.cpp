// A stand-in for one of our programs in the WinExec tests: takes over its start as a program of
// the machine would and writes what it received, one item a line, to the file named by
// WIN16_RECORD_FILE (written aside and renamed, so the test never sees half of it).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "win/system_control.h"

int main(int argc, char** argv) {
  const char* target = std::getenv("WIN16_RECORD_FILE");
  if (target == nullptr) return 1;
  win::control::TakeStartFromEnvironment();
  const win::control::SystemSettings& start = win::control::System();
  const std::string aside = std::string(target) + ".part";
  {
    std::ofstream out(aside, std::ios::binary);
    for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << '\n';
    out << "module " << start.module_file_name << '\n';
    out << "cmdline " << start.command_line << '\n';
    out << "show " << start.show_command << '\n';
    const char* machine = std::getenv("VANDREL_MACHINE");
    out << "machine " << (machine ? machine : "(none)") << '\n';
  }
  return std::rename(aside.c_str(), target) == 0 ? 0 : 1;
}
