// mkgrpvd: the program group creator, run on the machine.
#include <cstdio>

#include "groupcreator.h"
#include "machine/windows_program.h"
#include "vcl/forms.h"
#include "win/msgbox_control.h"

namespace {

// The text WindowsProgramMain shows for --help; its exit statuses and options describe how that
// runner and GroupCreatorMain end.
constexpr char kHelp[] =
    "mkgrpvd - the program group creator of the Vandrel suite\n"
    "\n"
    "Usage: mkgrpvd [--help | --version]\n"
    "\n"
    "Creates the \"Vandrel\" group in the simulated PC's Program Manager (C/WINDOWS/VANDREL.GRP,\n"
    "listed in C/WINDOWS/PROGMAN.INI) and takes its own entry out of WIN.INI's load= line. It then\n"
    "asks whether VANDWIN is to start with Windows; Yes adds it to the StartUp group, writes\n"
    "Minimize=yes under [VANDWIN] in WIN.INI and starts VANDWIN minimised. Its message boxes are\n"
    "also printed on standard output.\n"
    "\n"
    "Options:\n"
    "  --help        show this text (changes nothing)\n"
    "  --version     show the suite's version (changes nothing)\n"
    "\n"
    "Environment:\n"
    "  VANDREL_MACHINE   the machine folder (default: $XDG_DATA_HOME/vandrel/machine, else\n"
    "                    ~/.local/share/vandrel/machine; made when it holds no machine)\n"
    "  VANDREL_HEADLESS  1: no box is shown, and the startup question is answered No\n"
    "  DISPLAY           the X display the boxes open on\n"
    "\n"
    "Exit status: 0 when it ran to its end; 1 when it cannot start; 2 for an option it does not\n"
    "know (nothing is changed); a run-time error's code when it stops on one (a message says why).\n";

// The message boxes as the class library's modal dialogs (drawn, or answered by default when
// there is no view), and printed so that a script sees them.
int PresentMessageBox(const win::control::MessageBoxRecord& box) {
  // Every box is printed before its dialog opens, and flushed at once, so a script reading a pipe
  // sees the box even while the modal dialog waits.
  std::printf("[%s] %s\n", box.caption.c_str(), box.text.c_str());
  std::fflush(stdout);
  // Only a Yes/No box gets two buttons; every other button type is shown with OK alone.
  const bool yes_no = (box.flags & win::MB_TYPEMASK) == win::MB_YESNO;
  // The mask takes the icon bits of the flags; only the stop icon makes an error dialog, any other
  // icon a plain one.
  const bool stop = (box.flags & 0x00F0) == win::MB_ICONSTOP;
  // The caption is passed through the application title, which the class library's message dialog
  // shows as its caption.
  vcl::Application->SetTitle(box.caption);
  // The dialog's result is returned as the box's answer, so the caller sees Yes, No or OK as it
  // would from a real message box.
  return vcl::MessageDlg(box.text, stop ? vcl::mtError : vcl::mtCustom,
                         yes_no ? vcl::TMsgDlgButtons(vcl::mbYes | vcl::mbNo) : vcl::TMsgDlgButtons(vcl::mbOK));
}

}  // namespace

int main(int argc, char** argv) {
  // The presenter is installed inside the program body, before GroupCreatorMain runs, so every box
  // of the run, the error report included, goes through PresentMessageBox; the body's result
  // becomes the exit code.
  return machine::WindowsProgramMain(argc, argv, "mkgrpvd", kHelp, false, "MKGRPVD", "C:\\VANDREL\\MKGRPVD.EXE", [] {
    win::control::SetMessageBoxPresenter(PresentMessageBox);
    return mkgrpvd::GroupCreatorMain();
  });
}
