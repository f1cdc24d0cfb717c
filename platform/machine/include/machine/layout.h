// Where things lie in a machine folder, and where the machine folder is.
//
//   machine.ini          the configuration (machine/config.h)
//   machine.lock         the file lock that serialises the programs running on the machine
//   state/hardware.ini   what programs did to the drives and drivers
//   state/windows/       the Windows session's own state
//   C/                   drive C: (AUTOEXEC.BAT, CONFIG.SYS, DOS, WINDOWS, VANDREL)
//   discs/               the disc images of the default machine
//   machine.log          what the machine records (programs it was asked to start, ...)
#pragma once

#include <filesystem>

namespace machine {

struct MachinePaths {
  explicit MachinePaths(std::filesystem::path machine_folder);

  std::filesystem::path folder;
  std::filesystem::path config;
  std::filesystem::path lock;
  std::filesystem::path state_folder;
  std::filesystem::path hardware_state;
  std::filesystem::path windows_session;
  std::filesystem::path c_drive;
  std::filesystem::path discs;
  std::filesystem::path log;
};

// The environment variable that names the machine folder.
inline constexpr char kMachineVariable[] = "VANDREL_MACHINE";

// The machine folder: $VANDREL_MACHINE, else $XDG_DATA_HOME/vandrel/machine, else
// ~/.local/share/vandrel/machine. Throws MachineError when none of them can be formed.
std::filesystem::path MachineFolder();

// Whether the folder holds a machine (its configuration).
bool MachineExists(const std::filesystem::path& folder);

}  // namespace machine
