// ASPI access: the manager's entry point, the real-mode call routine, and READ CD-DA.
#include "aspi.h"

#include <cstring>

#include "capture_units.h"

namespace vandcap {

namespace {

// push es; push ax; call far 0000:0000; add sp,4; retf.
constexpr std::array<uint8_t, kAspiThunkBytes> kThunkTemplate = {0x06, 0x50, 0x9A, 0x00, 0x00, 0x00,
                                                                 0x00, 0x83, 0xC4, 0x04, 0xCB};
constexpr size_t kThunkEntryAt = 3;
// The device name with its terminating zero, copied as one piece.
constexpr char kDeviceName[] = "SCSIMGR$";
static_assert(sizeof kDeviceName == 9);

constexpr uint16_t kDosOpenRead = 0x3D00;
constexpr uint16_t kDosIoctlReadControl = 0x4402;
constexpr uint16_t kDosClose = 0x3E00;
constexpr uint16_t kEntryPointBytes = 4;
constexpr uint16_t kMaxSectors = 16;

bool CarrySet(const common::RealModeRegs& regs) { return (regs.flags & dpmi::kCarryFlag) != 0; }

// An int 21h call through the DPMI host; true when DOS carried it out (host served, carry clear).
bool DosCall(common::RealModeRegs& regs) { return common::RealModeInt(0x21, regs) && !CarrySet(regs); }

void FreeAspiBlocks() {
  common::DosBlockFree(SrbBlock);
  common::DosBlockFree(AudioBlock);
  common::DosBlockFree(ThunkBlock);
}

// Reads the manager's entry point through its device into AspiEntry; false when there is no
// manager or it gives no entry point.
bool ReadAspiEntry() {
  std::memcpy(SrbBlock.protected_pointer, kDeviceName, sizeof kDeviceName);

  common::RealModeRegs regs{};
  regs.eax = kDosOpenRead;
  regs.ds = SrbBlock.segment();
  regs.edx = 0;
  if (!DosCall(regs)) return false;
  const uint16_t handle = static_cast<uint16_t>(regs.eax);

  regs = common::RealModeRegs{};
  regs.eax = kDosIoctlReadControl;
  regs.ebx = handle;
  regs.ecx = kEntryPointBytes;
  regs.ds = SrbBlock.segment();
  regs.edx = 0;
  // An entry point of fewer than 4 bytes would send the far call anywhere.
  const bool read = DosCall(regs) && static_cast<uint16_t>(regs.eax) == kEntryPointBytes;
  if (read) std::memcpy(&AspiEntry, SrbBlock.protected_pointer, sizeof AspiEntry);

  regs = common::RealModeRegs{};
  regs.eax = kDosClose;
  regs.ebx = handle;
  common::RealModeInt(0x21, regs);  // the manager's answer is taken whether or not the close works
  return read;
}

}  // namespace

std::array<uint8_t, kAspiThunkBytes> AspiThunk = kThunkTemplate;
common::DosBlock SrbBlock;
common::DosBlock AudioBlock;
common::DosBlock ThunkBlock;
uint32_t AspiEntry = 0;
uint16_t AspiTarget = 0;
uint16_t AspiHostAdapter = 0;
ReadFailure AspiLastFailure = ReadFailure::kError;
std::set<uint16_t> AspiReReadOwed;

void ResetAspiGlobals() {
  AspiThunk = kThunkTemplate;
  SrbBlock = {};
  AudioBlock = {};
  ThunkBlock = {};
  AspiEntry = 0;
  AspiTarget = 0;
  AspiHostAdapter = 0;
  AspiReReadOwed.clear();
}

namespace {

uint16_t DriveKey() { return static_cast<uint16_t>((AspiHostAdapter & 0xFF) << 8 | (AspiTarget & 0xFF)); }

}  // namespace

bool RealModeCall(common::RealModeRegs& regs) {
  dpmi::Registers r;
  r.ax = 0x0301;
  r.bx = 0;  // BH = 0: no flags
  r.cx = 0;  // no words copied from the protected-mode stack
  r.es_di = &regs;
  dpmi::Int31(r);
  return !r.carry;
}

bool AspiOpen() {
  if (SrbBlock.allocated()) return true;
  common::DosBlockAlloc(kSrbBlockBytes, SrbBlock);
  if (!AudioBlock.allocated()) common::DosBlockAlloc(kAudioBlockBytes, AudioBlock);
  if (!ThunkBlock.allocated()) common::DosBlockAlloc(kThunkBlockBytes, ThunkBlock);
  if (!SrbBlock.allocated() || !AudioBlock.allocated() || !ThunkBlock.allocated() || !ReadAspiEntry()) {
    FreeAspiBlocks();
    return false;
  }
  std::memcpy(AspiThunk.data() + kThunkEntryAt, &AspiEntry, sizeof AspiEntry);
  std::memcpy(ThunkBlock.protected_pointer, AspiThunk.data(), AspiThunk.size());
  return true;
}

void AspiCall() {
  common::RealModeRegs regs{};
  regs.es = SrbBlock.segment();
  regs.eax = 0;  // offset of the request block
  regs.cs = ThunkBlock.segment();
  regs.ip = 0;
  RealModeCall(regs);  // a call that did not run leaves the request pending, which the wait ends
}

uint16_t AspiReadCdda(int32_t first, uint16_t count) {
  // Without the blocks there is nothing to send; a count past 16 sectors would overrun AudioBlock.
  if (!SrbBlock.allocated() || !AudioBlock.allocated() || !ThunkBlock.allocated() || count == 0 ||
      count > kMaxSectors) {
    AspiLastFailure = ReadFailure::kError;
    return kAspiReadFailed;
  }
  uint8_t* block = SrbBlock.protected_pointer;
  std::memset(block, 0, sizeof(cdrom::AspiSrb));
  cdrom::AspiSrb srb{};
  srb.command = cdrom::kAspiExecuteScsiIo;
  srb.host_adapter = static_cast<uint8_t>(AspiHostAdapter);
  srb.target = static_cast<uint8_t>(AspiTarget);
  srb.data_length = static_cast<uint16_t>(count * kSectorBytes);
  srb.sense_length = kAspiSenseLength;
  srb.data_buffer = AudioBlock.real_mode_address;
  srb.cdb_length = cdrom::kReadCddaLength;
  const uint16_t count_be = SwapWord(count);
  const uint32_t first_be = SwapLong(static_cast<uint32_t>(first));
  srb.cdb[0] = cdrom::kScsiReadCdda;
  std::memcpy(srb.cdb + 2, &first_be, sizeof first_be);
  std::memcpy(srb.cdb + 8, &count_be, sizeof count_be);
  std::memcpy(block, &srb, sizeof srb);

  AspiCall();

  // The manager sets the status when the request ends; the wait is bounded.
  const volatile uint8_t* status = block + offsetof(cdrom::AspiSrb, status);
  for (uint32_t looks = 0; *status == cdrom::kAspiStatusPending && looks < kAspiPollLimit; ++looks) {
  }
  if (*status == cdrom::kAspiStatusDone) {
    AspiReReadOwed.erase(DriveKey());
    return kAspiReadOk;
  }
  const uint8_t* sense = block + offsetof(cdrom::AspiSrb, sense);
  if (*status == cdrom::kAspiStatusError && sense[cdrom::kSenseKeyByte] == cdrom::kSenseIllegalRequest &&
      sense[cdrom::kSenseCodeByte] == cdrom::kAscCddaRefused) {
    AspiReReadOwed.insert(DriveKey());
    return kAspiReadIllegal;
  }
  AspiLastFailure = ReadFailure::kError;
  if (*status == cdrom::kAspiStatusPending) AspiLastFailure = ReadFailure::kNoAnswer;
  if (*status == cdrom::kAspiStatusError && sense[cdrom::kSenseKeyByte] == cdrom::kSenseNotReady &&
      sense[cdrom::kSenseCodeByte] == cdrom::kAscMediumNotPresent) {
    AspiLastFailure = ReadFailure::kNoDisc;
  }
  return kAspiReadFailed;
}

ReadResult AspiAudioSource::ReadCdda(int32_t first, uint16_t count) {
  switch (AspiReadCdda(first, count)) {
    case kAspiReadOk: return ReadResult::kRead;
    case kAspiReadIllegal: return ReadResult::kRefused;
    default: return ReadResult::kFailed;
  }
}

bool AspiAudioSource::ReReadOwed() const { return AspiReReadOwed.contains(DriveKey()); }

uint8_t* AspiAudioSource::Buffer() { return AudioBlock.protected_pointer; }

}  // namespace vandcap
