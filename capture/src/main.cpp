// vandcap: the audio capture program, run on the machine. Its parameters are the words of the
// command line that started it.
#include <string>

#include "capture_main.h"
#include "machine/windows_program.h"

namespace {

// The help text ends with the shared Windows-program part, followed by this program's exit status
// line.
const std::string kHelp =
    std::string(
        "vandcap - VANDCAP, digital audio capture to WAV files, of the Vandrel suite\n"
        "\n"
        "Usage: vandcap [X] | --help | --version\n"
        "\n"
        "Opens the capture window on the simulated PC: one audio track of the disc in a drive is read\n"
        "through the ASPI manager and written to a WAV file (44100, 22050 or 11025 Hz; stereo, mono,\n"
        "left or right; 8 or 16 bits), by default C:\\VANDREL\\TRACKn.WAV, the host folder\n"
        "$VANDREL_MACHINE/C/VANDREL/.\n"
        "\n"
        "  X             the drive to capture from, by its capital letter (D); anything else, or\n"
        "                nothing, picks the first drive\n") +
    machine::kWindowsProgramHelpEnd +
    "Exit status: 0 when the program ends, 1 when it cannot start (a message says why).\n";

}  // namespace

int main(int argc, char** argv) {
  std::string command_line;
  // Joins the words after the program name with single spaces, so vandcap D gives D, and no words
  // give an empty line.
  for (int k = 1; k < argc; ++k) {
    if (k > 1) command_line += ' ';
    command_line += argv[k];
  }
  // The lambda holds command_line by reference and moves it into CaptureMain, so it must be called
  // before main returns.
  return machine::WindowsProgramMain(argc, argv, "vandcap", kHelp, true, "VANDCAP", "C:\\VANDREL\\VANDCAP.EXE",
                                     [&] { return vandcap::CaptureMain(std::move(command_line)); });
}
