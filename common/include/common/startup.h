// The start-up steps that the Windows programs share: the shared units' start-ups, the
// single-instance test, and opening the drive access with the driver checks.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The shared units' start-ups, run in this order among a Windows program's own start-up steps.
void StartSharedUnits();

// Every global of the shared units as at the program's load, for running a program again in the
// same process (tests).
void ResetSharedUnitGlobals();

// Another copy of the program runs: finds its window by title and restores it when minimised,
// else brings it to the top. False when no window has that title (that copy has none yet).
bool ActivatePreviousCopy(const char* title);

// Outcome of opening the drive access and checking the maker's driver.
enum class AccessOutcome {
  kReady,            // drive access open, driver found in an accepted version
  kLowMemory,        // not enough conventional memory for the drive access
  kNoDriver,         // no CD-ROM extensions, no CD-ROM drive, or no drive of the maker's driver
  kVersionMismatch,  // the driver's version text lacks the required version
};

// DrvOpen, then DrvFindDevice, then DrvVersionOk of the version found. When the driver is
// found, CurrentDrive is its first drive.
AccessOutcome OpenDriveAccess();

inline constexpr char kLowMemoryMessage[] = "Not enough low DOS memory for to access CD-ROM driver.";
// The version message: the version text as the driver reported it, and the required version on
// a second line (a carriage return alone separates them).
std::string VersionMismatchText(std::string_view found);

}  // namespace common
