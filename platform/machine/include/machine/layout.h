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

// Refuses a machine folder whose own entries are not what they claim to be: each of the files
// and folders above (and the Windows session's files) that is there must be a real file or
// folder inside the machine, never a link, so that no write or deletion of the machine's goes
// elsewhere. The machine folder itself may be a link. Looked at without following links, from
// the machine folder's own descriptor. Throws MachineError naming the first entry at fault.
void CheckMachineEntries(const MachinePaths& paths);

}  // namespace machine
