// vandpc: the front panel of the simulated PC.
#include <iostream>

#include "machine/front_panel.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return machine::RunFrontPanel(args, std::cout, std::cerr);
}
