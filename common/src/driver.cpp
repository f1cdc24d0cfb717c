#include "common/driver.h"

#include <algorithm>
#include <cstring>

#include "common/cdrom_access.h"
#include "common/models.h"
#include "common/text_utils.h"

namespace common {

std::string DriverVersion;
DriverStatusBlock DriverStatus{};
DriveInfoBlock DriveInfo{};
std::string DriveModel;
std::string DriveRevision;

void ResetDriverGlobals() {
  DriverVersion.clear();
  DriverStatus = DriverStatusBlock{};
  DriveInfo = DriveInfoBlock{};
  DriveModel.clear();
  DriveRevision.clear();
}

namespace {

// Builds a vendor request in the request and transfer blocks and sends it; the whole control
// block is cleared first, so that a request the driver rejects reads as empty, never as the
// reply to an earlier request.
uint16_t SendVendor(uint8_t sub_function, uint8_t data = 0) {
  uint8_t size = cdrom::kVendorRules[sub_function].block_size;
  uint8_t* block = BeginIoctl(cdrom::kCommandIoctlOutput, cdrom::kIoctlVendor, size, std::max<uint16_t>(size, 4));
  block[1] = sub_function;
  if (sub_function == cdrom::kVendorSetSpeed || sub_function == cdrom::kVendorSetSpindown) block[2] = data;
  return SendRequestBlock();
}

}  // namespace

bool DrvFindDevice() {
  if (DriveCount == 0) return false;
  for (int i = 1; i <= DriveCount; ++i) {
    CurrentDrive = DriveLetterList[i - 1];
    DriveBytesBlock block;
    DrvReadDriveBytes(reinterpret_cast<uint8_t*>(&block), sizeof block);
    DriverVersion = VersionFromDriveBytes(block);
    if (std::memcmp(block.drive_bytes.identification, kDriverIdentification, 8) == 0) {
      if (i > 1) {
        // Drop the drives ahead of the maker's first drive; the ones behind it stay.
        std::copy(DriveLetterList.begin() + (i - 1), DriveLetterList.end(), DriveLetterList.begin());
        DriveCount = static_cast<uint16_t>(DriveCount - (i - 1));
      }
      return true;
    }
  }
  return false;
}

bool DrvVersionOk(std::string_view version) { return version.find(kRequiredDriverVersion) != std::string_view::npos; }

bool DrvGetDriverStatus() {
  uint16_t status = SendVendor(cdrom::kVendorGetDriverStatus);
  std::memcpy(&DriverStatus, TransferBlock.protected_pointer, sizeof DriverStatus);
  return StatusOk(status);
}

void SplitModelText(const char (&text)[13], std::string& model, std::string& revision) {
  std::string t(text, sizeof text);
  std::size_t blank = t.find(' ');
  std::size_t p = blank == std::string::npos ? 0 : blank + 1;  // 1-based position, 0 = none
  revision = TrimSpaces(t.substr(p, 5));                       // from position P+1
  model = t;
  if (p > 0) model.erase(p - 1, 10);  // the 10 characters from P
}

void DrvGetDriveInfo() {
  SendVendor(cdrom::kVendorGetDriveInfo);
  std::memcpy(&DriveInfo, TransferBlock.protected_pointer, sizeof DriveInfo);
  SplitModelText(DriveInfo.model_revision, DriveModel, DriveRevision);
  ModelClass = ClassOfModel(DriveModel);
}

void DrvSetSpeed(uint8_t speed_code) { SendVendor(cdrom::kVendorSetSpeed, speed_code); }
void DrvSetSpindown(uint8_t spindown_code) { SendVendor(cdrom::kVendorSetSpindown, spindown_code); }

bool DrvHostAdapterOk() { return SendVendor(cdrom::kVendorHostAdapterTest) == kStatusDone; }

void DrvInfoClear() {
  DriverStatus = DriverStatusBlock{};
  DriveInfo = DriveInfoBlock{};
}

}  // namespace common
