// mkgrpvd: the program group creator, run on the machine.
#include <cstdio>
#include <exception>

#include "groupcreator.h"
#include "machine/windows_program.h"
#include "vcl/forms.h"
#include "win/msgbox_control.h"

namespace {

// The message boxes as the class library's modal dialogs (drawn, or answered by default when
// there is no view), and printed so that a script sees them.
int PresentMessageBox(const win::control::MessageBoxRecord& box) {
  std::printf("[%s] %s\n", box.caption.c_str(), box.text.c_str());
  std::fflush(stdout);
  const bool yes_no = (box.flags & win::MB_TYPEMASK) == win::MB_YESNO;
  const bool stop = (box.flags & 0x00F0) == win::MB_ICONSTOP;
  vcl::Application->SetTitle(box.caption);
  return vcl::MessageDlg(box.text, stop ? vcl::mtError : vcl::mtCustom,
                         yes_no ? vcl::TMsgDlgButtons(vcl::mbYes | vcl::mbNo) : vcl::TMsgDlgButtons(vcl::mbOK));
}

}  // namespace

int main() {
  try {
    machine::StartWindowsProgram("MKGRPVD", "C:\\VANDREL\\MKGRPVD.EXE");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkgrpvd: %s\n", e.what());
    return 1;
  }
  win::control::SetMessageBoxPresenter(PresentMessageBox);
  return mkgrpvd::GroupCreatorMain();
}
