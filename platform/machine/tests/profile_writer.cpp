// A Windows program of the machine that writes profile keys, for the tests of programs writing
// the same profile at once.
//   machine_profile_writer ID N FILE   writes W<ID>K<i>=<i> for i = 1..N into [Writers] of FILE
//                                       (WIN.INI, or a private file); prints the failed writes
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/error.h"
#include "machine/windows_program.h"
#include "win/profile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: machine_profile_writer ID N FILE\n");
    return 2;
  }
  const std::string id = argv[1];
  const int count = std::atoi(argv[2]);
  const std::string file = argv[3];
  ::setenv(machine::kHeadlessVariable, "1", 1);
  try {
    machine::StartWindowsProgram("WRITER" + id, "C:\\VANDREL\\WRITER.EXE");
  } catch (const machine::MachineError& e) {
    std::printf("%s\n", e.what());
    return 3;
  }
  int failures = 0;
  for (int i = 1; i <= count; ++i) {
    const std::string key = "W" + id + "K" + std::to_string(i);
    const std::string value = std::to_string(i);
    const int ok = file == "WIN.INI"
                       ? win::WriteProfileString("Writers", key.c_str(), value.c_str())
                       : win::WritePrivateProfileString("Writers", key.c_str(), value.c_str(), file.c_str());
    if (!ok) ++failures;
  }
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
