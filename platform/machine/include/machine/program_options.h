// The options that every program of the suite answers on its own, before it touches the machine
// or the display: --help (what the program does and its options) and --version.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace machine {

// The suite's version ("1.0.0").
const char* SuiteVersion();

// When `args` (the words after the program's name) hold --help (or -h) or --version, prints the
// help text or "PROGRAM VERSION" to `out` and returns the exit status (0); else nullopt.
std::optional<int> AnswerProgramOption(const std::vector<std::string>& args, const std::string& program,
                                       const std::string& help, std::ostream& out);

}  // namespace machine
