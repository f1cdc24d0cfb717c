/*
 * Starts the program: the shared units start first, a second copy hands over to an earlier one and
 * quits, then the drive access outcome chooses between the main window and one of three failure
 * reports, each of which ends the program with exit code 0. ResetProgramGlobals puts every unit's
 * globals back for another run, and WaitTimerMessage keeps a window answering messages for a fixed
 * time.
 */
#include "winmanager_main.h"

#include <string>

#include "audio_pages.h"
#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/startup.h"
#include "ctl3d.h"
#include "drive_poll.h"
#include "hirestime.h"
#include "vanderr.h"
#include "vandtest.h"
#include "vcl/forms.h"
#include "win/user.h"

namespace vandwin {

void WaitTimerMessage(win::HWND window, uint16_t milliseconds) {
  // SetTimer returns 0 when no timer could be made; returning here keeps the loop from waiting for
  // a WM_TIMER that would never arrive.
  if (win::SetTimer(window, 0, milliseconds) == 0) return;
  win::MSG msg;
  for (;;) {
    win::BOOL got = win::GetMessage(&msg, window, 0, 0);
    // GetMessage gives 0 for WM_QUIT and -1 on failure; either ends the wait, so a quit or an
    // error cannot leave the loop spinning.
    if (got == 0 || got == -1) break;
    // The timer message itself is not dispatched: the first WM_TIMER for this window ends the
    // wait.
    if (msg.message == win::WM_TIMER) break;
    win::TranslateMessage(&msg);
    win::DispatchMessage(&msg);
  }
  // Timer id 0 is killed so it does not fire again after the wait.
  win::KillTimer(window, 0);
}

namespace {

void ShowErrorWindow() {
  vcl::Application->CreateForm(ErrForm);
  ErrForm->VerLabel->SetCaption(kVersionLine);
  ErrForm->Show();
  // The error window stays up for kErrorWindowMilliseconds while its messages are still
  // dispatched, and the program then ends.
  WaitTimerMessage(ErrForm->Handle(), kErrorWindowMilliseconds);
}

}  // namespace

void ResetProgramGlobals() {
  common::ResetSharedUnitGlobals();
  ResetMainWindowGlobals();
  ResetErrorWindowGlobals();
  ResetDriveSetupGlobals();
  ResetTimerLoopGlobals();
  ResetDrivePollGlobals();
  ResetAudioSetupGlobals();
  ResetCdAudioGlobals();
  ResetHighResTimeGlobals();
}

int WinManagerMain() {
  common::StartSharedUnits();

  // The program only quits here when an earlier instance exists and could be activated; otherwise
  // it carries on as the first copy.
  if (win::GetPrevInstance() != 0 && common::ActivatePreviousCopy(kWindowTitle)) return 0;

  RemoveDuplicateCtl3d();

  switch (common::OpenDriveAccess()) {
    case common::AccessOutcome::kReady: break;
    case common::AccessOutcome::kLowMemory:
      vcl::MessageDlg(common::kLowMemoryMessage, vcl::mtError, vcl::mbOK);
      return 0;
    case common::AccessOutcome::kNoDriver: ShowErrorWindow(); return 0;
    case common::AccessOutcome::kVersionMismatch:
      vcl::MessageDlg(common::VersionMismatchText(common::DriverVersion), vcl::mtCustom, vcl::mbOK);
      return 0;
  }

  vcl::Application->SetTitle(kWindowTitle);
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}

}  // namespace vandwin
