// The machine's front panel: the commands of `vandpc`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace machine {

// Runs one command line (without the program name). Returns the exit status: 0 done,
// 1 the command failed, 2 the command line is wrong.
int RunFrontPanel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace machine
