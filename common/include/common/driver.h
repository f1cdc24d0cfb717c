// The maker's CD-ROM driver: finding its first drive by the identification in the drive bytes,
// its version text, and its vendor requests (IOCTL output, control code 4).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/request_layout.h"

namespace common {

inline constexpr char kDriverIdentification[] = "VANDCDRM";
inline constexpr char kRequiredDriverVersion[] = "1.64";

extern std::string DriverVersion;  // up to 20 characters
extern DriverStatusBlock DriverStatus;
extern DriveInfoBlock DriveInfo;
extern std::string DriveModel;     // up to 13 characters
extern std::string DriveRevision;  // up to 5 characters
// The globals above as at the program's load.
void ResetDriverGlobals();

bool DrvFindDevice();
bool DrvVersionOk(std::string_view version);
// Copies the reply whatever its status; true when the driver reported no error.
bool DrvGetDriverStatus();
void DrvGetDriveInfo();
void DrvSetSpeed(uint8_t speed_code);
void DrvSetSpindown(uint8_t spindown_code);
bool DrvHostAdapterOk();
void DrvInfoClear();

// Splits DriveInfo's 13-character model text into model and revision.
void SplitModelText(const char (&text)[13], std::string& model, std::string& revision);

}  // namespace common
