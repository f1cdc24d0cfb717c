// Reading audio from the drive through the ASPI manager for DOS: the manager's entry point from
// its character device "SCSIMGR$", a small real-mode routine that calls it, and READ CD-DA
// requests built in an ASPI SCSI request block in conventional memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "capture_engine.h"
#include "common/realmode_calls.h"

namespace vandcap {

// The ASPI SCSI request block for command 2 (execute SCSI I/O), 108 bytes at the start of
// SrbBlock. Multi-byte fields are little-endian except the SCSI command block (big-endian).
#pragma pack(push, 1)
struct AspiSrb {
  uint8_t command;           // 2: execute SCSI I/O
  uint8_t status;            // set by the manager: 0 pending, 1 done, 4 done with error
  uint8_t host_adapter;
  uint8_t flags;             // 0: no posting, no linking, direction given by the command
  uint8_t reserved[4];
  uint8_t target;
  uint8_t lun;
  uint32_t data_length;      // bytes
  uint8_t sense_length;
  uint32_t data_buffer;      // real-mode far address, offset word first
  uint32_t link_pointer;
  uint8_t cdb_length;
  uint8_t host_status;
  uint8_t target_status;
  uint32_t post_routine;
  uint8_t work_area[34];
  uint8_t cdb[12];
  uint8_t sense[32];
};
#pragma pack(pop)
static_assert(sizeof(AspiSrb) == 108);
static_assert(offsetof(AspiSrb, status) == 0x01);
static_assert(offsetof(AspiSrb, host_adapter) == 0x02);
static_assert(offsetof(AspiSrb, flags) == 0x03);
static_assert(offsetof(AspiSrb, target) == 0x08);
static_assert(offsetof(AspiSrb, lun) == 0x09);
static_assert(offsetof(AspiSrb, data_length) == 0x0A);
static_assert(offsetof(AspiSrb, sense_length) == 0x0E);
static_assert(offsetof(AspiSrb, data_buffer) == 0x0F);
static_assert(offsetof(AspiSrb, link_pointer) == 0x13);
static_assert(offsetof(AspiSrb, cdb_length) == 0x17);
static_assert(offsetof(AspiSrb, host_status) == 0x18);
static_assert(offsetof(AspiSrb, target_status) == 0x19);
static_assert(offsetof(AspiSrb, post_routine) == 0x1A);
static_assert(offsetof(AspiSrb, work_area) == 0x1E);
static_assert(offsetof(AspiSrb, cdb) == 0x40);
static_assert(offsetof(AspiSrb, sense) == 0x4C);

inline constexpr uint8_t kAspiExecuteIo = 2;
inline constexpr uint8_t kAspiPending = 0;
inline constexpr uint8_t kAspiDone = 1;
inline constexpr uint8_t kAspiDoneWithError = 4;
inline constexpr uint8_t kReadCddaOpcode = 0xD8;
inline constexpr uint8_t kAspiSenseLength = 32;

// Block sizes.
inline constexpr uint32_t kSrbBlockBytes = 512;
inline constexpr uint32_t kAudioBlockBytes = 0x9500;  // 38,144; a read fills at most 37,632
inline constexpr uint32_t kThunkBlockBytes = 16;

// The real-mode routine that calls the manager with the request block's address on the stack:
// push es; push ax; call far AspiEntry; add sp,4; retf. Bytes 3-6 take AspiEntry.
inline constexpr size_t kAspiThunkBytes = 11;
extern std::array<uint8_t, kAspiThunkBytes> AspiThunk;

// Conventional-memory blocks of the ASPI access, allocated by the first AspiOpen that succeeds
// and kept until the program ends.
extern common::DosBlock SrbBlock;    // the device name during AspiOpen, then the AspiSrb
extern common::DosBlock AudioBlock;  // data buffer of every READ CD-DA
extern common::DosBlock ThunkBlock;  // AspiThunk

// The manager's entry point: offset word, then segment word, as the device returned it.
extern uint32_t AspiEntry;
// Drive to read from (low bytes go into each request); set before a capture.
extern uint16_t AspiTarget;
extern uint16_t AspiHostAdapter;

// Results of AspiReadCdda.
inline constexpr uint16_t kAspiReadOk = 0;
inline constexpr uint16_t kAspiReadIllegal = 1;  // status 4, sense key 5, additional code BFh
inline constexpr uint16_t kAspiReadFailed = 2;

// How many times AspiReadCdda looks at the status byte of a pending request before it gives up.
inline constexpr uint32_t kAspiPollLimit = 1'000'000;

// Calls the real-mode far procedure at the record's CS:IP through DPMI (int 31h, 0301h);
// true when the host carried it out. The registers the routine leaves come back in `regs`.
bool RealModeCall(common::RealModeRegs& regs);

// Opens the ASPI access (blocks, entry point, thunk); true when it is open, now or already.
// A failure keeps no block, so that a later call tries again.
bool AspiOpen();
// Runs AspiThunk in real mode for the request in SrbBlock.
void AspiCall();
// Reads `count` (1 to 16) audio sectors from `first` into AudioBlock: kAspiReadOk,
// kAspiReadIllegal or kAspiReadFailed.
uint16_t AspiReadCdda(int32_t first, uint16_t count);

// The capture engine's audio source over the ASPI access: reads land in AudioBlock.
// AspiOpen must have succeeded and AspiTarget / AspiHostAdapter be set.
class AspiAudioSource : public AudioSource {
 public:
  uint16_t ReadCdda(int32_t first, uint16_t count) override;
  uint8_t* Buffer() override;
};

}  // namespace vandcap
