/*
 * Starts the program and runs it. StartCaptureProgram starts the shared units, quits early when an
 * earlier copy is running and could be brought forward, and opens drive access, showing one
 * message for each of the three failure outcomes. Only then does it keep the command line and
 * create the capture and progress windows, and CaptureMain enters the message loop only after
 * that. ResetProgramGlobals puts every unit's globals back as at load.
 */
#include "capture_main.h"

#include "aspi.h"
#include "capture_engine.h"
#include "capunt.h"
#include "common/driver.h"
#include "common/startup.h"
#include "statform.h"
#include "vcl/forms.h"
#include "wave.h"
#include "win/user.h"

namespace vandcap {

std::string CaptureCommandLine;

void ResetProgramGlobals() {
  common::ResetSharedUnitGlobals();
  CaptureCommandLine.clear();
  ResetAspiGlobals();
  ResetCaptureEngineGlobals();
  ResetCaptureWindowGlobals();
  ResetStatusWindowGlobals();
  ResetWaveGlobals();
}

namespace {

// Blanks and control characters (byte values up to 32) separate words. The unsigned cast keeps
// bytes above 127 from counting as separators when char is signed.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::optional<int> WantedDrive(std::string_view command_line) {
  for (char c : command_line) {
    // "  D:" gives 3; a lower-case "d" gives 35, which no drive number matches.
    if (!IsSeparator(c)) return static_cast<unsigned char>(c) - 'A';
  }
  return std::nullopt;
}

bool StartCaptureProgram(std::string command_line) {
  common::StartSharedUnits();

  // A second copy quits only when the first one was brought forward; otherwise it carries on.
  if (win::GetPrevInstance() != 0 && common::ActivatePreviousCopy(kWindowTitle)) return false;

  switch (common::OpenDriveAccess()) {
    case common::AccessOutcome::kReady: break;
    case common::AccessOutcome::kLowMemory:
      vcl::MessageDlg(common::kLowMemoryMessage, vcl::mtError, vcl::mbOK);
      return false;
    case common::AccessOutcome::kNoDriver: vcl::MessageDlg(kNoDriverMessage, vcl::mtCustom, vcl::mbOK); return false;
    case common::AccessOutcome::kVersionMismatch:
      vcl::MessageDlg(common::VersionMismatchText(common::DriverVersion), vcl::mtCustom, vcl::mbOK);
      return false;
  }

  // Kept before the forms are created, because the capture window's FormCreate reads it.
  CaptureCommandLine = std::move(command_line);
  vcl::Application->SetTitle(kWindowTitle);
  vcl::Application->CreateForm(CapForm);
  vcl::Application->CreateForm(StatusForm);
  return true;
}

int CaptureMain(std::string command_line) {
  if (StartCaptureProgram(std::move(command_line))) vcl::Application->Run();
  return 0;
}

}  // namespace vandcap
