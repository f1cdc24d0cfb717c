// Reading audio from the drive through the ASPI manager for DOS: the manager's entry point from
// its character device "SCSIMGR$", a small real-mode routine that calls it, and READ CD-DA
// requests built in an ASPI SCSI request block in conventional memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>

#include "capture_engine.h"
#include "cdrom/aspi_srb.h"
#include "common/realmode_calls.h"

namespace vandcap {

// How much sense data each request asks the manager for: all the block holds after a 12-byte
// command block.
inline constexpr uint8_t kAspiSenseLength = 32;
static_assert(kAspiSenseLength == sizeof(cdrom::AspiSrb::sense));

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
extern common::DosBlock SrbBlock;    // the device name during AspiOpen, then the request block
extern common::DosBlock AudioBlock;  // data buffer of every READ CD-DA
extern common::DosBlock ThunkBlock;  // AspiThunk

// The manager's entry point: offset word, then segment word, as the device returned it.
extern uint32_t AspiEntry;
// Drive to read from (low bytes go into each request); set before a capture.
extern uint16_t AspiTarget;
extern uint16_t AspiHostAdapter;
// The drives (host adapter << 8 | target) whose last READ CD-DA was refused: such a drive still
// owes the re-read, and its next read, whatever it asks, may land off from where asked.
extern std::set<uint16_t> AspiReReadOwed;
// The ASPI globals above as at the program's load (the blocks forgotten, not freed).
void ResetAspiGlobals();

// Results of AspiReadCdda.
inline constexpr uint16_t kAspiReadOk = 0;
inline constexpr uint16_t kAspiReadIllegal = 1;  // status 4, sense key 5, additional code BFh
inline constexpr uint16_t kAspiReadFailed = 2;

// How many times AspiReadCdda looks at the status byte of a request that is still pending
// before it gives the request up. A 16-sector read takes about 0.2 s at single speed; this many
// looks last seconds on the slowest machines the program runs on, and a request that never
// ends (or a call that never reached the manager) still ends the wait.
inline constexpr uint32_t kAspiPollLimit = 50'000'000;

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

// Why the last AspiReadCdda that gave kAspiReadFailed failed: the request never finished, the
// drive had no disc (sense key 2, code 3Ah), or any other ending.
extern ReadFailure AspiLastFailure;

// The capture engine's audio source over the ASPI access: reads land in AudioBlock.
// AspiOpen must have succeeded and AspiTarget / AspiHostAdapter be set.
class AspiAudioSource : public AudioSource {
 public:
  ReadResult ReadCdda(int32_t first, uint16_t count) override;
  uint8_t* Buffer() override;
  ReadFailure LastFailure() const override { return AspiLastFailure; }
  bool ReReadOwed() const override;
};

}  // namespace vandcap
