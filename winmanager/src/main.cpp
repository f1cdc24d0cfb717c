// vandwin: the Windows drive manager, run on the machine.
#include <string>

#include "machine/windows_program.h"
#include "winmanager_main.h"

namespace {

// The description comes first, then the option lines shared by every Windows program, then the
// exit statuses.
const std::string kHelp =
    std::string(
        "vandwin - VANDWIN, the Windows drive manager of the Vandrel suite\n"
        "\n"
        "Usage: vandwin [--help | --version]\n"
        "\n"
        "Opens the drive manager's window on the simulated PC: the maker's CD-ROM drives with their\n"
        "acceleration switch (Drives), speed, spin-down, eject and door lock (Drive Setup), CD audio\n"
        "volume and outputs (Audio Setup), and a CD player with the Capture button (CD Audio).\n"
        "\n"
        "Options:\n") +
    machine::kWindowsProgramHelpEnd +
    "Exit status: 0 when the program ends, 1 when it cannot start, 2 for an option it does not\n"
    "know (a message says why).\n";

}  // namespace

// The shared Windows-program runner handles the options, the help and the start-up. It gets the
// help text and the manager's entry as the function to run. Its result becomes the exit status.
int main(int argc, char** argv) {
  return machine::WindowsProgramMain(argc, argv, "vandwin", kHelp, false, "VANDWIN", "C:\\VANDREL\\VANDWIN.EXE",
                                     [] { return vandwin::WinManagerMain(); });
}
