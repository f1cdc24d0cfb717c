#include "machine/layout.h"

#include <cstdlib>

#include "machine/error.h"

namespace machine {

namespace fs = std::filesystem;

MachinePaths::MachinePaths(fs::path machine_folder)
    : folder(std::move(machine_folder)),
      config(folder / "machine.ini"),
      lock(folder / "machine.lock"),
      state_folder(folder / "state"),
      hardware_state(state_folder / "hardware.ini"),
      windows_session(state_folder / "windows"),
      c_drive(folder / "C"),
      discs(folder / "discs"),
      log(folder / "machine.log") {}

fs::path MachineFolder() {
  auto variable = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  std::string named = variable(kMachineVariable);
  if (!named.empty()) return fs::absolute(named);
  std::string data_home = variable("XDG_DATA_HOME");
  if (!data_home.empty() && fs::path(data_home).is_absolute()) return fs::path(data_home) / "vandrel" / "machine";
  std::string home = variable("HOME");
  if (home.empty()) {
    throw MachineError(std::string("no machine folder: set ") + kMachineVariable + " (neither XDG_DATA_HOME nor HOME is set)");
  }
  return fs::path(home) / ".local" / "share" / "vandrel" / "machine";
}

bool MachineExists(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(MachinePaths(folder).config, ec);
}

}  // namespace machine
