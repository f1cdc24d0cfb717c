// The maker's driver: finding its first drive, its version, and the vendor requests.
#include <algorithm>
#include <cstring>

#include "dosmanager/vandrel.h"
#include "realmode/pc.h"

namespace vandrel {

namespace {

// Every access goes through the machine's single memory, so spans taken here see what the driver
// writes.
realmode::Memory& Memory() { return realmode::ThePc().memory(); }

}  // namespace

// Accepts any version string that holds 1.64 anywhere in it, so a longer string around those four
// characters also passes.
bool DriverVersionSupported(std::string_view version) { return version.find("1.64") != std::string_view::npos; }

// Must run before the first vendor request: the header block and control buffer come from the
// program's heap once and every vendor request reuses them, so each answer overwrites the one
// before.
void DosManager::InitDriverBuffers() {
  DriverStatus = DriverStatusBlock{};
  header_block_ = program_.HeapAllocate(kHeaderBlockBytes);
  control_buffer_ = program_.HeapAllocate(kControlBufferBytes);
}

// Reads the drive bytes into a zeroed block on the program's local stack and copies them out. It
// fills version even when the drive is not the maker's, and returns true only when the
// identification field matches the maker's over its whole fixed width.
bool DosManager::ReadIdentification(std::string* version) {
  auto block = program_.PushLocal(sizeof(DriveBytesBlock));
  std::ranges::fill(block.bytes(), uint8_t{0});
  ReadDriveBytes(block.address(), sizeof(DriveBytesBlock));
  DriveBytesBlock bytes{};
  std::memcpy(&bytes, block.bytes().data(), sizeof bytes);
  if (version != nullptr) *version = common::VersionFromDriveBytes(bytes);
  return std::string_view(bytes.drive_bytes.identification, sizeof bytes.drive_bytes.identification) ==
         cdrom::kMakerIdentification;
}

// Tries the drives in list order. At the first one that answers with the maker's identification,
// the drives ahead of it are dropped by moving the rest to the front. Example: list D,E,F with the
// match at E (i = 2) becomes E,F,F with DriveCount 2. The result also primes the cache that
// CurrentDriveIsMakers reads.
bool DosManager::FindDriverDrive() {
  if (DriveCount == 0) return false;
  for (uint16_t i = 1; i <= DriveCount; ++i) {
    CurrentDrive = DriveLetterList[i - 1];
    if (ReadIdentification(&DriverVersion)) {
      if (i > 1) {
        std::copy(DriveLetterList.begin() + (i - 1), DriveLetterList.end(), DriveLetterList.begin());
        DriveCount = static_cast<uint16_t>(DriveCount - (i - 1));
      }
      maker_drive_checked_ = CurrentDrive;
      maker_drive_ok_ = true;
      return true;
    }
  }
  return false;
}

// Asks the drive again only when CurrentDrive differs from the drive last checked, so repeated
// vendor requests to one drive cost a single identification read.
bool DosManager::CurrentDriveIsMakers() {
  // A drive letter on the command line can name a drive of another driver, which does not know
  // the vendor requests: they go only to a drive that answers with the maker's identification.
  if (maker_drive_checked_ != CurrentDrive) {
    maker_drive_ok_ = ReadIdentification(nullptr);
    maker_drive_checked_ = CurrentDrive;
  }
  return maker_drive_ok_;
}

std::optional<std::span<uint8_t>> DosManager::VendorRequest(uint8_t sub_function, std::span<const uint8_t> sent) {
  // The block size comes from the sub-function's rule entry; sent is copied behind the two leading
  // bytes, so it must fit in size minus 2.
  const uint16_t size = cdrom::kVendorRules[sub_function].block_size;
  auto header = Memory().Span(header_block_, sizeof(cdrom::IoctlRequest));
  auto block = Memory().Span(control_buffer_, size);
  // The whole block is cleared, so that nothing of an earlier answer can be read as this one.
  std::ranges::fill(header, uint8_t{0});
  std::ranges::fill(block, uint8_t{0});
  // Checked after the clearing, so a refused drive still leaves a zeroed block behind and a later
  // read finds no stale answer.
  if (!CurrentDriveIsMakers()) return std::nullopt;
  cdrom::IoctlRequest h{};
  h.header.length = common::kIoctlHeaderLength;
  h.header.command = cdrom::kCommandIoctlOutput;
  h.transfer_address = control_buffer_.ToDword();
  h.byte_count = size;
  // Only the first kIoctlHeaderLength bytes of the request are written into DOS memory.
  std::memcpy(header.data(), &h, common::kIoctlHeaderLength);
  block[0] = cdrom::kIoctlVendor;
  block[1] = sub_function;
  std::ranges::copy(sent, block.begin() + 2);
  SendDeviceRequest(header_block_);
  // A request that the driver refused or left unanswered has no answer to read.
  uint16_t status = Memory().Word(header_block_.Linear() + offsetof(cdrom::RequestHeader, status));
  if ((status & cdrom::kStatusDone) == 0 || (status & cdrom::kStatusError) != 0) return std::nullopt;
  // The span points into the shared control buffer and holds this answer only until the next
  // vendor request.
  return block;
}

bool DosManager::QueryAccelStatus() {
  auto reply = VendorRequest(cdrom::kVendorGetDriverStatus, {});
  // Cleared before the reply is checked, so a failed query leaves an all-off status instead of the
  // previous one.
  DriverStatus = DriverStatusBlock{};
  if (!reply) return false;
  std::memcpy(&DriverStatus, reply->data(), sizeof(DriverStatusBlock));
  return true;
}

bool DosManager::StartAccelRequest() {
  AccelStartBlock start{};
  start.control_code = cdrom::kIoctlVendor;
  start.sub_function = cdrom::kVendorStartAcceleration;
  start.buffer_segment = AccelBufferSegment;
  start.buffer_size = kAccelBufferBytes;
  start.xms_entry = XmsEntry.ToDword();
  start.xms_handle = XmsHandle;
  start.xms_kb = kAccelXmsKb;
  start.zero = 0;
  // VendorRequest writes the control code and sub-function itself, so the first two bytes of the
  // start block are skipped.
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(&start), sizeof(start));
  return VendorRequest(cdrom::kVendorStartAcceleration, bytes.subspan(2)).has_value();
}

bool DosManager::StopAccelRequest() {
  auto reply = VendorRequest(cdrom::kVendorStopAcceleration, {});
  if (!reply) return false;
  AccelStopReply stop{};
  std::memcpy(&stop, reply->data(), sizeof(stop));
  // The reply hands back the buffer segment, XMS entry and handle the driver held, for the caller
  // to release.
  AccelBufferSegment = stop.buffer_segment;
  XmsEntry = realmode::FarAddress::FromDword(stop.xms_entry);
  XmsHandle = stop.xms_handle;
  return true;
}

bool DosManager::GetMonaural() {
  const uint8_t off[] = {0};
  auto reply = VendorRequest(cdrom::kVendorGetMonaural, off);
  // Only a reply byte of exactly 1 counts as on; a refused or unanswered request reads as off.
  return reply && (*reply)[2] == 1;
}

void DosManager::SetMonaural(bool on) {
  const uint8_t value[] = {static_cast<uint8_t>(on ? 1 : 0)};
  // The reply is not read here; callers learn the resulting state through GetMonaural.
  VendorRequest(cdrom::kVendorSetMonaural, value);
}

}  // namespace vandrel
