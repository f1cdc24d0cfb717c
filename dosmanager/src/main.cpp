// VANDREL on the machine: the program runs in the machine's DOS session, so a resident block or
// a block given to the driver stays until a later run frees it. Exit code 0 on every way out of
// VANDREL itself; 1, with one message on standard error, when the machine cannot run it or
// cannot store what the run did, and when the DOS program crashed.
#include <exception>
#include <iostream>
#include <string>

#include "dosmanager/vandrel.h"
#include "machine/dos_session.h"
#include "machine/machine.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) tail += std::string(" ") + argv[i];
  try {
    machine::Machine& pc = machine::Attach();
    dos::ProgramResult result =
        machine::RunDosProgram(pc, vandrel::VandrelImage(), tail, std::cout,
                               [](dos::Program& program) { vandrel::DosManager(program).Main(); });
    if (!result.loaded) std::cout << "Program too big to fit in memory\n";
    if (!result.crash.empty()) {
      std::cout.flush();
      std::cerr << "vandrel: " << result.crash << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "vandrel: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
