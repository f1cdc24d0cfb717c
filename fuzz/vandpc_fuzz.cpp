// The front panel's command line (arguments separated by zero bytes) on a machine made once per
// process: every argument gets an answer and an exit status, never an exception or a crash.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "machine/default_machine.h"
#include "machine/front_panel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::filesystem::path machine = fuzz::Scratch() / "machine";
    machine::CreateDefaultMachine(machine);
    return machine.string();
  }();
  std::vector<std::string> args = {"--machine", folder};
  std::string word;
  for (char c : fuzz::AsText(data, size)) {
    if (c == '\0') {
      args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  args.push_back(word);
  // "init" elsewhere would make machines all over the disk: the fuzzer keeps to its own.
  for (const std::string& a : args) {
    if (a.rfind("--machine", 0) == 0 && a != "--machine") return 0;
  }
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--machine") return 0;
  }
  // "listen" records or plays for as long as asked (30 s unless told, up to a whole disc) and
  // "log -f" follows the log until Ctrl-C: both wait by design, in real time, and would only
  // show up as fuzzer timeouts.
  if (args.size() > 2 && args[2] == "listen") return 0;
  if (args.size() > 2 && args[2] == "log") {
    for (std::size_t i = 3; i < args.size(); ++i) {
      if (args[i] == "-f" || args[i] == "--follow") return 0;
    }
  }
  std::ostringstream out;
  std::ostringstream err;
  int status = machine::RunFrontPanel(args, out, err);
  if (status < 0 || status >= 128) __builtin_trap();
  return 0;
}
