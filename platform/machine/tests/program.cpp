// A small program that runs on the machine as the Vandrel programs do: it attaches, then talks
// to the drives through the CD-ROM extensions.
//   machine_program read X: N    N cooked READ LONG requests of sector 16
//   machine_program door X:      prints "open" or "closed" from the device status
//   machine_program lock X:      locks the door
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture.h"
#include "machine/machine.h"

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[2]).size() != 2) {
    std::fprintf(stderr, "usage: machine_program read|door|lock X: [N]\n");
    return 2;
  }
  std::string command = argv[1];
  char letter = argv[2][0];
  try {
    machine::Attach();
  } catch (const machine::MachineError& e) {
    std::printf("%s\n", e.what());
    return 3;
  }
  if (command == "read" && argc == 4) {
    int failures = 0;
    for (int i = 0, n = std::atoi(argv[3]); i < n; ++i) {
      if (machine::testing::ReadLong(letter, 16, 1, false) & 0x8000) ++failures;
    }
    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
  }
  if (command == "door") {
    std::vector<uint8_t> reply;
    machine::testing::Ioctl(letter, false, {6, 0, 0, 0, 0}, &reply);
    std::printf("%s\n", (reply[1] & 1) ? "open" : "closed");
    return 0;
  }
  if (command == "lock") {
    uint16_t status = machine::testing::Ioctl(letter, true, {1, 1});
    return (status & 0x8000) ? 1 : 0;
  }
  return 2;
}
