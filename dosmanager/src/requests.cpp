// The drive list and the standard device requests, sent through the CD-ROM extensions.
#include <algorithm>
#include <cstring>

#include "dosmanager/vandrel.h"
#include "realmode/pc.h"

namespace vandrel {

using realmode::FarAddress;
using realmode::Regs;

namespace {

// Byte offset of the status word inside every request header, used both to poll for completion and
// to test the error bit.
constexpr uint16_t kStatusOffset = offsetof(cdrom::RequestHeader, status);
// The extensions write one byte for each drive they report, and a count in BX can name more
// drives than there are letters; this buffer holds as many as a byte can number.
constexpr uint16_t kExtensionsLetterBuffer = 256;

realmode::Memory& Memory() { return realmode::ThePc().memory(); }

}  // namespace

void DosManager::ClearDriveLists() { DriveLetterList.fill(0); }

// BX from function 1500h is the number of drives the extensions report; 0 means none, and the
// program then stops.
bool DosManager::InitMscdex() {
  Regs r{};
  r.eax = 0x1500;
  r = Int2F(r);
  if (realmode::Bx(r) == 0) return false;
  r = Regs{};
  r.eax = 0x1500;
  r = Int2F(r);
  uint16_t reported = realmode::Bx(r);
  auto letters = program_.PushLocal(kExtensionsLetterBuffer);
  std::ranges::fill(letters.bytes(), uint8_t{0});
  r = Regs{};
  r.eax = 0x150D;
  r.es = letters.address().segment;
  r.ebx = letters.address().offset;
  Int2F(r);
  // A larger reported count is cut to kDriveListSize; the letter bytes are copied as the
  // extensions wrote them.
  DriveCount = std::min<uint16_t>(reported, kDriveListSize);
  std::copy_n(letters.bytes().begin(), DriveCount, DriveLetterList.begin());
  return true;
}

void DosManager::SendDeviceRequest(FarAddress header) {
  Regs r{};
  r.eax = 0x1510;
  // CX names the drive the request goes to, and ES:BX points at the request header.
  r.ecx = CurrentDrive;
  r.es = header.segment;
  r.ebx = header.offset;
  Int2F(r);
}

uint32_t DosManager::BiosTicks() {
  Regs r{};
  r.eax = 0x0000;
  realmode::ThePc().Interrupt(0x1A, r);
  // The ticks since midnight come back split over two registers, with the high word in CX.
  return (uint32_t{realmode::Cx(r)} << 16) | realmode::Dx(r);
}

bool DosManager::WaitDone(FarAddress header) {
  const uint32_t start = BiosTicks();
  // The poll count only stops a wait on a clock that does not move.
  for (uint32_t poll = 0; poll < kDoneMaxPolls; ++poll) {
    if (Memory().Word(header.Linear() + kStatusOffset) & common::kStatusDone) return true;
    // The tick count starts again from 0 at midnight.
    uint32_t elapsed = (BiosTicks() + realmode::kBiosTicksPerDay - start) % realmode::kBiosTicksPerDay;
    // Example: a start two ticks before midnight and a reading of 3 give an elapsed count of 5;
    // the wait fails once that exceeds kDoneWaitTicks.
    if (elapsed > kDoneWaitTicks) return false;
    dos::Delay(kDonePollMilliseconds);
  }
  return false;
}

// The header lives on the local stack, so it exists only for this call. The result is false when
// the done bit never came within the wait or the driver set the error bit.
bool DosManager::StandardRequest(uint8_t command, FarAddress block, uint16_t length) {
  auto header = program_.PushLocal(sizeof(cdrom::IoctlRequest));
  cdrom::IoctlRequest h{};
  h.header.length = common::kIoctlHeaderLength;
  h.header.command = command;
  h.transfer_address = block.ToDword();
  h.byte_count = length;
  std::memcpy(header.bytes().data(), &h, common::kIoctlHeaderLength);
  SendDeviceRequest(header.address());
  if (!WaitDone(header.address())) return false;
  return (Memory().Word(header.address().Linear() + kStatusOffset) & common::kStatusError) == 0;
}

// The status is read even when the request failed; the block was zeroed first, so a driver that
// wrote nothing yields 0.
bool DosManager::GetDeviceStatus(uint32_t& status) {
  auto block = program_.PushLocal(5);
  std::ranges::fill(block.bytes(), uint8_t{0});
  block.bytes()[0] = cdrom::kIoctlDeviceStatus;
  bool ok = StandardRequest(cdrom::kCommandIoctlInput, block.address(), 5);
  status = Memory().Dword(block.address().Linear() + 1);
  return ok;
}

uint32_t DosManager::GetDeviceHeaderAddress() {
  auto block = program_.PushLocal(5);
  std::ranges::fill(block.bytes(), uint8_t{0});
  block.bytes()[0] = cdrom::kIoctlDeviceHeaderAddress;
  // A return of 0 stands for a failed request.
  if (!StandardRequest(cdrom::kCommandIoctlInput, block.address(), 5)) return 0;
  return Memory().Dword(block.address().Linear() + 1);
}

void DosManager::ReadDriveBytes(FarAddress buffer, uint8_t n) {
  Memory().SetByte(buffer.Linear(), cdrom::kIoctlReadDriveBytes);
  // The second byte holds n minus the two-byte prefix of control code and this count.
  Memory().SetByte(buffer.Linear() + 1, static_cast<uint8_t>(n - 2));
  StandardRequest(cdrom::kCommandIoctlInput, buffer, n);
}

// Up to three eject attempts, each with a fresh one-byte block and a 50 ms pause after every
// failure, including the last.
bool DosManager::EjectDisc() {
  bool ok = false;
  for (int attempts = 0; attempts < 3 && !ok;) {
    auto block = program_.PushLocal(1);
    block.bytes()[0] = cdrom::kIoctlEject;
    ok = StandardRequest(cdrom::kCommandIoctlOutput, block.address(), 1);
    if (!ok) dos::Delay(50);
    ++attempts;
  }
  return ok;
}

bool DosManager::LockDoor(bool lock) {
  auto block = program_.PushLocal(2);
  block.bytes()[0] = cdrom::kIoctlLockDoor;
  block.bytes()[1] = lock ? 1 : 0;
  return StandardRequest(cdrom::kCommandIoctlOutput, block.address(), 2);
}

// Sends the lock or unlock and reads the door bit back, at most four times with 25 ms after each.
// It stops once the bit shows the asked state (lock with the door not unlocked, or unlock with it
// unlocked); the fourth pass returns without checking.
void DosManager::LockDoorVerified(bool lock) {
  for (int attempts = 1;; ++attempts) {
    LockDoor(lock);
    uint32_t status = 0;
    GetDeviceStatus(status);
    dos::Delay(25);
    if (attempts == 4) return;
    bool unlocked = (status & cdrom::kDeviceDoorUnlocked) != 0;
    if (lock != unlocked) return;
  }
}

}  // namespace vandrel
