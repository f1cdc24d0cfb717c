// The ASPI manager for DOS: a character device "SCSIMGR$" whose IOCTL read gives the manager's
// real-mode entry point (4 bytes, offset word then segment word), and that entry point, a far
// procedure that takes the far address of a SCSI request block on the stack (segment pushed
// first, then offset) and executes it.
//
// It serves command 2 (execute SCSI I/O) for the drives of a CdromSystem, each addressed by its
// host adapter number and SCSI target ID; of the SCSI commands the drives know READ CD-DA, which
// copies the disc's raw 2352-byte audio sectors to the request's data buffer. Requests end at
// once (status 1 done, or 4 with the target status and sense data), unless a fault leaves them
// pending. It bypasses the CD-ROM extensions and the drivers: their counters do not move.
//
// How the manager answers:
// - Status 80h: a command code other than 2; 81h: a host adapter with no drive; 82h: no drive at
//   that target ID, or a logical unit other than 0.
// - Status 4, target status 2 (check condition), sense data written after the command block
//   (up to the request's sense length): an unknown SCSI command (5/20h), READ CD-DA with sub-code
//   data or a command block shorter than 12 bytes (5/24h), no disc or the door open (2/3Ah), a
//   read that starts or ends past the lead-out or before sector 0 (5/21h) or touches a data track
//   (5/64h); a fault's sense key and code.
// - Status 4, host adapter status 12h: a data length smaller than count x 2352; nothing copied.
//
// Drives of the models that reverse audio (FrameReversingModel) deliver every 4-byte frame with
// its bytes in reverse order, as that drive class does. The drive's CddaFaults act on READ CD-DA:
// a lost disc, then the read's own checks, then a read error, then the refusals and the shift of
// a re-read. The manager counts full chunks and re-reads per drive for as long as it is loaded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "cdrom/aspi_srb.h"
#include "cdrom/cdrom.h"
#include "realmode/memory.h"

namespace cdrom {

// Whether drives of this model deliver each audio frame with its four bytes reversed.
bool FrameReversingModel(std::string_view model);

enum class AspiFaultKind : uint8_t {
  kRefuse,    // the read fails: status 4, check condition, the fault's sense key and code
  kShift,     // the read delivers audio from `shift_frames` frames later (earlier if negative)
  kLoseDisc,  // the disc leaves the drive before the read (which then finds no disc)
  kPending,   // the manager keeps the request pending: its status stays 0 and nothing is read
};

// A fault for the READ CD-DA requests it matches (nullopt fields match any). It passes over
// `skip` matching reads, then hits the next `times` ones (negative: every one).
struct AspiFault {
  AspiFaultKind kind = AspiFaultKind::kRefuse;
  uint8_t sense_key = kSenseIllegalRequest;  // kRefuse
  uint8_t sense_code = kAscCddaRefused;      // kRefuse
  int32_t shift_frames = 0;                  // kShift
  std::optional<uint32_t> first_sector;
  std::optional<uint16_t> count;
  int skip = 0;
  int times = -1;
};

// A request as the manager received it, and how it ended.
struct AspiRecord {
  realmode::FarAddress srb_address;
  std::vector<uint8_t> srb;  // the first sizeof(AspiSrb) bytes as received
  uint8_t status_after = 0;

  const AspiSrb& block() const { return *reinterpret_cast<const AspiSrb*>(srb.data()); }
};

class AspiManager {
 public:
  explicit AspiManager(CdromSystem& system) : system_(system) {}
  ~AspiManager();
  AspiManager(const AspiManager&) = delete;
  AspiManager& operator=(const AspiManager&) = delete;

  // Loads the manager: its entry point on realmode::ThePc() and its device in dos::Devices()
  // (which must be installed for programs to open it). Uninstall before the PC is reset.
  void Install();
  void Uninstall();
  bool installed() const { return device_id_ != 0; }
  realmode::FarAddress entry() const { return entry_; }

  // Faults for tests.
  void SetFault(AspiFault fault) { faults_.push_back(fault); }
  void ClearFaults() { faults_.clear(); }
  // The drives' CddaFaults count again from here, as after loading.
  void RestartCounts() { progress_.clear(); }
  // The device's IOCTL read fails (a damaged manager).
  bool refuse_entry_point = false;

  // Every request that reached the entry point, in order.
  const std::vector<AspiRecord>& log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  void Execute(realmode::Regs& regs);
  void ExecuteScsiIo(AspiSrb& srb, realmode::FarAddress at, realmode::Memory& memory);
  // A matching fault that hits this read (counted down), or nullptr.
  const AspiFault* TakeFault(uint32_t first, uint16_t count);

  // Where a drive stands in its CddaFaults: full chunks read, and the re-reads of a back-up.
  struct CddaProgress {
    uint64_t full_reads = 0;
    bool rereading = false;
    uint32_t rereads_refused = 0;
  };

  CdromSystem& system_;
  std::vector<AspiFault> faults_;
  std::vector<AspiRecord> log_;
  std::map<char, CddaProgress> progress_;
  realmode::FarAddress entry_{};
  // The entry point stays registered on the PC after Uninstall; it then finds no manager here.
  std::shared_ptr<AspiManager*> self_;
  int device_id_ = 0;
};

}  // namespace cdrom
