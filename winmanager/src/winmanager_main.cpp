#include "winmanager_main.h"

#include <string>

#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/startup.h"
#include "ctl3d.h"
#include "vandtest.h"
#include "vanderr.h"
#include "vcl/forms.h"
#include "win/user.h"

namespace vandwin {

void WaitTimerMessage(win::HWND window, uint16_t milliseconds) {
  if (win::SetTimer(window, 0, milliseconds) == 0) return;
  win::MSG msg;
  for (;;) {
    win::BOOL got = win::GetMessage(&msg, window, 0, 0);
    if (got == 0 || got == -1) break;
    if (msg.message == win::WM_TIMER) break;
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  }
  win::KillTimer(window, 0);
}

namespace {

// Another copy runs: restore or raise its window. False when that copy has no window yet.
bool ActivatePreviousCopy() {
  win::HWND previous = win::FindWindow(nullptr, kWindowTitle);
  if (previous == 0) return false;
  if (win::IsIconic(previous)) {
    win::SendMessage(previous, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
  } else {
    win::BringWindowToTop(previous);
  }
  return true;
}

void ShowErrorWindow() {
  vcl::Application->CreateForm(ErrForm);
  ErrForm->VerLabel->SetCaption(kVersionLine);
  ErrForm->Show();
  WaitTimerMessage(ErrForm->Handle(), kErrorWindowMilliseconds);
}

}  // namespace

int WinManagerMain() {
  common::StartSharedUnits();

  if (win::GetPrevInstance() != 0 && ActivatePreviousCopy()) return 0;

  RemoveDuplicateCtl3d();

  if (!common::DrvOpen() || !common::DrvFindDevice()) {
    if (common::LowMemoryFlag) {
      vcl::MessageDlg(kLowMemoryMessage, vcl::mtError, vcl::mbOK);
    } else {
      ShowErrorWindow();
    }
    return 0;
  }
  common::CurrentDrive = common::DriveLetterList[0];

  if (!common::DrvVersionOk(common::DriverVersion)) {
    vcl::MessageDlg(std::string("Version mismatch - Vandrel driver version ") + common::DriverVersion +
                        " found.\rVersion " + common::kRequiredDriverVersion + " required.",
                    vcl::mtCustom, vcl::mbOK);
    return 0;
  }

  vcl::Application->SetTitle(kWindowTitle);
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}

}  // namespace vandwin
