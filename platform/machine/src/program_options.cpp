/*
 * Scans the arguments in order and answers the first --help, -h or --version by printing help, or
 * the name and version, returning 0; with neither it returns nothing.
 */
#include "machine/program_options.h"

namespace machine {

const char* SuiteVersion() { return VANDREL_VERSION; }

std::optional<int> AnswerProgramOption(const std::vector<std::string>& args, const std::string& program,
                                       const std::string& help, std::ostream& out) {
  for (const std::string& word : args) {
    if (word == "--help" || word == "-h") {
      out << help << std::flush;
      return 0;
    }
    if (word == "--version") {
      out << program << " " << SuiteVersion() << "\n" << std::flush;
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace machine
