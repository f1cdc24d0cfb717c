/*
 * Starts and resets the shared drive-access units and holds the steps a program runs before using
 * a drive. Those steps are spotting an earlier copy by its window title, opening the CD-ROM
 * extensions, finding the maker's driver and checking its version.
 */
#include "common/startup.h"

#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/models.h"
#include "common/realmode_calls.h"
#include "common/text_utils.h"
#include "win/user.h"

namespace common {

void StartSharedUnits() {
  StrRingReset();
  InitRealSelectors();
  DrvListsClear();
  DrvInfoClear();
}

void ResetSharedUnitGlobals() {
  ResetCdromAccessGlobals();
  ResetDriverGlobals();
  ResetModelGlobals();
  ResetRealSelectorGlobals();
  ResetTextRingGlobals();
}

bool ActivatePreviousCopy(const char* title) {
  win::HWND previous = win::FindWindow(nullptr, title);
  if (previous == 0) return false;
  // An iconic earlier copy is restored, any other is raised. True tells the caller that a copy is
  // already running.
  if (win::IsIconic(previous)) {
    win::SendMessage(previous, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
  } else {
    win::BringWindowToTop(previous);
  }
  return true;
}

AccessOutcome OpenDriveAccess() {
  // Low memory is reported only when DrvOpen set LowMemoryFlag. After a successful search the
  // maker's first drive sits at index 0 and becomes current.
  if (!DrvOpen() || !DrvFindDevice()) return LowMemoryFlag ? AccessOutcome::kLowMemory : AccessOutcome::kNoDriver;
  CurrentDrive = DriveLetterList[0];
  if (!DrvVersionOk(DriverVersion)) return AccessOutcome::kVersionMismatch;
  return AccessOutcome::kReady;
}

std::string VersionMismatchText(std::string_view found) {
  return std::string("Version mismatch - Vandrel driver version ") + std::string(found) + " found.\rVersion " +
         kRequiredDriverVersion + " required.";
}

}  // namespace common
