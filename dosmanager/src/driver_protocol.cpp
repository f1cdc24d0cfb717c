// The maker's driver: finding its first drive, its version, and the vendor requests.
#include <algorithm>
#include <cstring>

#include "dosmanager/vandrel.h"
#include "realmode/pc.h"

namespace vandrel {

namespace {

constexpr std::size_t kIdentificationAt = offsetof(DriveBytesBlock, drive_bytes) + offsetof(cdrom::DriveBytes, identification);
constexpr std::size_t kVersionAt = offsetof(DriveBytesBlock, drive_bytes) + offsetof(cdrom::DriveBytes, version);
constexpr std::size_t kVersionLength = sizeof(cdrom::DriveBytes::version);
constexpr std::size_t kIdentificationLength = sizeof(cdrom::DriveBytes::identification);

realmode::Memory& Memory() { return realmode::ThePc().memory(); }

}  // namespace

bool DriverVersionSupported(std::string_view version) { return version.find("1.64") != std::string_view::npos; }

void DosManager::InitDriverBuffers() {
  DriverStatus = DriverStatusBlock{};
  header_block_ = program_.HeapAllocate(kHeaderBlockBytes);
  control_buffer_ = program_.HeapAllocate(kControlBufferBytes);
}

bool DosManager::FindDriverDrive() {
  if (DriveCount == 0) return false;
  for (uint16_t i = 1; i <= DriveCount; ++i) {
    CurrentDrive = DriveLetterList[i - 1];
    auto block = program_.PushLocal(sizeof(DriveBytesBlock));
    ReadDriveBytes(block.address(), sizeof(DriveBytesBlock));
    std::string_view bytes(reinterpret_cast<const char*>(block.bytes().data()), block.bytes().size());
    std::string_view version = bytes.substr(kVersionAt, kVersionLength);
    std::size_t dollar = version.find('$');
    if (dollar != std::string_view::npos) {
      DriverVersion = std::string(version.substr(0, dollar));
    } else {
      // No end mark: the whole field, without the blanks that pad it.
      std::size_t end = version.find_last_not_of(' ');
      DriverVersion = std::string(version.substr(0, end == std::string_view::npos ? 0 : end + 1));
    }
    if (bytes.substr(kIdentificationAt, kIdentificationLength) == cdrom::kMakerIdentification) {
      if (i > 1) {
        std::copy(DriveLetterList.begin() + (i - 1), DriveLetterList.end(), DriveLetterList.begin());
        DriveCount = static_cast<uint16_t>(DriveCount - (i - 1));
      }
      return true;
    }
  }
  return false;
}

std::span<uint8_t> DosManager::VendorRequest(uint8_t sub_function, uint16_t size, std::span<const uint8_t> sent,
                                             std::size_t clear) {
  auto header = Memory().Span(header_block_, sizeof(cdrom::IoctlRequest));
  auto block = Memory().Span(control_buffer_, kControlBufferBytes);
  std::ranges::fill(header, uint8_t{0});
  cdrom::IoctlRequest h{};
  h.header.length = common::kIoctlHeaderLength;
  h.header.command = cdrom::kCommandIoctlOutput;
  h.transfer_address = control_buffer_.ToDword();
  h.byte_count = size;
  std::memcpy(header.data(), &h, common::kIoctlHeaderLength);
  std::fill_n(block.begin(), clear, uint8_t{0});
  block[0] = cdrom::kIoctlVendor;
  block[1] = sub_function;
  std::ranges::copy(sent, block.begin() + 2);
  SendDeviceRequest(header_block_);
  return block.first(size);
}

void DosManager::QueryAccelStatus() {
  auto reply = VendorRequest(cdrom::kVendorGetDriverStatus, sizeof(DriverStatusBlock), {}, 0);
  std::memcpy(&DriverStatus, reply.data(), sizeof(DriverStatusBlock));
}

void DosManager::StartAccelRequest() {
  AccelStartBlock start{};
  start.control_code = cdrom::kIoctlVendor;
  start.sub_function = cdrom::kVendorStartAcceleration;
  start.buffer_segment = AccelBufferSegment;
  start.buffer_size = kAccelBufferBytes;
  start.xms_entry = XmsEntry.ToDword();
  start.xms_handle = XmsHandle;
  start.xms_kb = kAccelXmsKb;
  start.zero = 0;
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(&start), sizeof(start));
  VendorRequest(cdrom::kVendorStartAcceleration, sizeof(AccelStartBlock), bytes.subspan(2), 0);
}

void DosManager::StopAccelRequest() {
  auto reply = VendorRequest(cdrom::kVendorStopAcceleration, sizeof(AccelStopReply), {}, 0);
  AccelStopReply stop{};
  std::memcpy(&stop, reply.data(), sizeof(stop));
  AccelBufferSegment = stop.buffer_segment;
  XmsEntry = realmode::FarAddress::FromDword(stop.xms_entry);
  XmsHandle = stop.xms_handle;
}

bool DosManager::GetMonaural() {
  const uint8_t off[] = {0};
  return VendorRequest(cdrom::kVendorGetMonaural, 3, off, 3)[2] == 1;
}

void DosManager::SetMonaural(bool on) {
  const uint8_t value[] = {static_cast<uint8_t>(on ? 1 : 0)};
  VendorRequest(cdrom::kVendorSetMonaural, 3, value, 3);
}

}  // namespace vandrel
