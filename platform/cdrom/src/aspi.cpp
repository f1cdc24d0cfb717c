// The ASPI manager for DOS on the simulated PC.
#include "cdrom/aspi.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dos/devices.h"
#include "dos/dos.h"
#include "realmode/bounded_log.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

namespace cdrom {

namespace {

using realmode::FarAddress;
using realmode::Memory;

// Name of the character device whose read handler, set up in Install, hands out the far entry
// address of the manager.
constexpr char kDeviceName[] = "SCSIMGR$";
// Only READ CD-DA requests of exactly this many sectors count toward the drive's refuse_every
// cycle.
constexpr uint32_t kFullChunkSectors = 16;
// Drive models whose returned audio has each 4-byte frame reversed by ReverseFrames.
constexpr std::array<std::string_view, 1> kFrameReversingModels = {"VN-TOBIN"};

// Reads four bytes most significant first, as the command block stores the LBA and count; e.g. 00
// 00 01 2C gives 300.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The sum is done in 64 bits because bytes is uint64_t, so a large count cannot wrap past the
// address-space check.
bool FitsInAddressSpace(uint32_t linear, uint64_t bytes) { return linear + bytes <= realmode::kAddressSpaceSize; }

// Audio bytes of the disc from a byte position on the disc's audio stream (sector x 2352 +
// offset); what lies before sector 0 or past the lead-out reads as zeros.
void ReadAudioStream(const Disc& disc, int64_t position, std::span<uint8_t> out) {
  constexpr auto kSector = static_cast<int64_t>(kRawSectorSize);
  // Rounds toward minus infinity so bytes before the disc get negative sectors: -1 and -2352 both
  // give sector -1, and -2353 gives -2.
  auto sector_of = [](int64_t at) { return at >= 0 ? at / kSector : -((-at + kSector - 1) / kSector); };
  const int64_t end = position + static_cast<int64_t>(out.size());
  // The sectors inside the disc that the bytes fall in, read in one go where the disc can: into
  // the caller's buffer when the bytes are those sectors exactly, else aside and cut out.
  const int64_t first = std::max<int64_t>(0, sector_of(position));
  // last is one past the final sector touched, clipped to the lead-out; first is clipped to 0, so
  // first < last only when some bytes lie on the disc.
  const int64_t last = std::min<int64_t>(disc.LeadOut(), sector_of(end - 1) + 1);
  if (first < last) {
    const auto first_sector = static_cast<uint32_t>(first);
    // When both ends fall on sector boundaries, the run goes straight into the caller's buffer; a
    // failed run read falls through to the sector-by-sector loop.
    if (position == first * kSector && end == last * kSector) {
      if (disc.ReadRawRun(first_sector, out)) return;
    } else {
      const auto bytes = static_cast<std::size_t>((last - first) * kSector);
      const std::unique_ptr<uint8_t[]> run(new uint8_t[bytes]);  // filled by the read
      if (disc.ReadRawRun(first_sector, std::span(run.get(), bytes))) {
        // from and to bound the part of out that lies on the disc; the bytes before and after it
        // are zeroed, as they lie before sector 0 or past the lead-out.
        const int64_t from = std::max(position, first * kSector);
        const int64_t to = std::min(end, last * kSector);
        std::fill(out.begin(), out.begin() + (from - position), uint8_t{0});
        std::copy_n(run.get() + (from - first * kSector), to - from, out.begin() + (from - position));
        std::fill(out.begin() + (to - position), out.end(), uint8_t{0});
        return;
      }
    }
  }
  // Sector by sector, where a run cannot be read at once.
  std::array<uint8_t, kRawSectorSize> sector{};
  std::size_t done = 0;
  while (done < out.size()) {
    const int64_t at = position + static_cast<int64_t>(done);
    const int64_t sector_number = sector_of(at);
    // Because sector_of rounds down, offset is always in 0..2351, even for negative positions.
    const auto offset = static_cast<std::size_t>(at - sector_number * kSector);
    // A piece never crosses a sector boundary, so each pass reads at most one sector.
    const std::size_t take = std::min(out.size() - done, kRawSectorSize - offset);
    const bool inside = sector_number >= 0 && sector_number < disc.LeadOut();
    if (!inside || !disc.ReadRaw(static_cast<uint32_t>(sector_number), sector)) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), take, uint8_t{0});
    } else {
      std::copy_n(sector.begin() + static_cast<std::ptrdiff_t>(offset), take,
                  out.begin() + static_cast<std::ptrdiff_t>(done));
    }
    done += take;
  }
}

void ReverseFrames(std::span<uint8_t> audio) {
  // Turns bytes a b c d of each frame into d c b a; a trailing piece shorter than 4 bytes is left
  // as it is.
  for (std::size_t k = 0; k + 4 <= audio.size(); k += 4) std::reverse(audio.begin() + k, audio.begin() + k + 4);
}

}  // namespace

bool FrameReversingModel(std::string_view model) {
  return std::find(kFrameReversingModels.begin(), kFrameReversingModels.end(), model) != kFrameReversingModels.end();
}

AspiManager::~AspiManager() { Uninstall(); }

void AspiManager::Install() {
  // Uninstalling first lets Install be called again without leaving an earlier device or live
  // entry callback behind.
  Uninstall();
  progress_.clear();
  // The entry callback holds only a weak pointer to this shared cell, and Uninstall nulls the
  // cell, so a call into the entry after Uninstall or destruction does nothing.
  self_ = std::make_shared<AspiManager*>(this);
  std::weak_ptr<AspiManager*> self = self_;
  // A fixed address, so that loading or leaving out another service moves no entry.
  entry_ = realmode::kAspiEntryPoint;
  realmode::ThePc().PlaceFarEntry(entry_, [self](realmode::Regs& regs) {
    if (auto manager = self.lock(); manager && *manager) (*manager)->Execute(regs);
  });
  // The device read gives the entry address as ToDword's value, low byte first, cut to the
  // caller's buffer size, with count set to the bytes written.
  device_id_ = dos::Devices().AddDevice(dos::CharacterDevice{
      kDeviceName, [this](std::span<uint8_t> out, uint16_t& count) -> uint16_t {
        if (refuse_entry_point) return dos::kErrorInvalidFunction;
        const uint32_t entry = entry_.ToDword();
        const uint8_t bytes[4] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8),
                                  static_cast<uint8_t>(entry >> 16), static_cast<uint8_t>(entry >> 24)};
        count = static_cast<uint16_t>(std::min<std::size_t>(out.size(), sizeof bytes));
        std::memcpy(out.data(), bytes, count);
        return dos::kErrorNone;
      }});
}

void AspiManager::Uninstall() {
  if (self_) *self_ = nullptr;
  self_.reset();
  if (device_id_ != 0) dos::Devices().RemoveDevice(device_id_);
  device_id_ = 0;
}

void AspiManager::Execute(realmode::Regs& regs) {
  Memory& memory = realmode::ThePc().memory();
  // SS:SP: the far return address, then the request block's offset and segment.
  const uint32_t frame = FarAddress{regs.sp, regs.ss}.Linear();
  const FarAddress at{memory.Word(frame + 4), memory.Word(frame + 6)};
  // A block that would run past the address space is left untouched and is not logged.
  if (!FitsInAddressSpace(at.Linear(), sizeof(AspiSrb))) return;
  uint8_t* bytes = memory.Pointer(at, sizeof(AspiSrb));
  // The record keeps a copy of the block as it arrived, plus the status it ends with.
  AspiRecord record{at, std::vector<uint8_t>(bytes, bytes + sizeof(AspiSrb)), 0};
  // The block is byte-aligned (packed), so it can be worked on where it lies.
  AspiSrb& srb = *reinterpret_cast<AspiSrb*>(bytes);

  // The read hooks take precedence; the general request hooks run only when no read hook is set.
  const auto& before = system_.before_read ? system_.before_read : system_.before_request;
  const auto& after = system_.after_read ? system_.after_read : system_.after_request;
  if (before) before();
  if (srb.command != kAspiExecuteScsiIo) {
    srb.status = kAspiStatusInvalidCommand;
  } else {
    ExecuteScsiIo(srb, at, memory);
  }
  if (after) after();
  record.status_after = srb.status;
  realmode::AppendToLog(log_, std::move(record));
}

// Returns the first fault with times not zero that matches the sector and count where they are
// given; matching calls spent on skip return nothing. A negative times is never decremented, so
// such a fault keeps firing.
const AspiFault* AspiManager::TakeFault(uint32_t first, uint16_t count) {
  for (AspiFault& f : faults_) {
    if (f.times == 0) continue;
    if (f.first_sector && *f.first_sector != first) continue;
    if (f.count && *f.count != count) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (f.times > 0) --f.times;
    return &f;
  }
  return nullptr;
}

void AspiManager::ExecuteScsiIo(AspiSrb& srb, FarAddress at, Memory& memory) {
  // Pending is set first, so a request ended by a pending fault returns with this status.
  srb.status = kAspiStatusPending;
  srb.host_status = kHostStatusOk;
  srb.target_status = kTargetStatusGood;

  // The sense data lies right after the command block; a block that leaves the address space
  // gets none.
  const uint32_t sense_linear = at.Linear() + static_cast<uint32_t>(kAspiCdbOffset) + srb.cdb_length;
  std::span<uint8_t> sense_area;
  if (FitsInAddressSpace(sense_linear, srb.sense_length)) sense_area = memory.Span(sense_linear, srb.sense_length);
  // Builds fixed-format sense data and copies as much as fits into the sense area, zeroing the
  // rest of it; with no sense area only the status fields change.
  auto check_condition = [&](uint8_t key, uint8_t code) {
    srb.status = kAspiStatusError;
    srb.target_status = kTargetStatusCheckCondition;
    uint8_t sense[kSenseBytes] = {};
    sense[0] = kSenseCurrent;
    sense[kSenseKeyByte] = key;
    sense[kSenseAdditionalLengthByte] = kSenseBytes - 8;
    sense[kSenseCodeByte] = code;
    std::fill(sense_area.begin(), sense_area.end(), uint8_t{0});
    std::copy_n(sense, std::min(sense_area.size(), kSenseBytes), sense_area.begin());
  };

  std::vector<DriveState>& drives = system_.state().drives;
  auto on_adapter = [&](const DriveState& d) { return d.host_adapter == srb.host_adapter; };
  auto drive = std::find_if(drives.begin(), drives.end(),
                            [&](const DriveState& d) { return on_adapter(d) && d.scsi_id == srb.target; });
  // An adapter with no drive on it is reported before a missing target, and any LUN other than 0
  // counts as no device.
  if (std::none_of(drives.begin(), drives.end(), on_adapter)) {
    srb.status = kAspiStatusInvalidHostAdapter;
    return;
  }
  if (drive == drives.end() || srb.lun != 0) {
    srb.status = kAspiStatusNoDevice;
    return;
  }

  const uint8_t* cdb = srb.cdb;
  if (srb.cdb_length == 0 || cdb[0] != kScsiReadCdda) return check_condition(kSenseIllegalRequest, kAscInvalidOpcode);
  if (srb.cdb_length < kReadCddaLength || cdb[10] != kReadCddaAudioOnly) {
    return check_condition(kSenseIllegalRequest, kAscInvalidFieldInCdb);
  }
  // The LBA is taken as signed so that a negative start is caught by the range check below.
  const auto first = static_cast<int32_t>(BigEndian32(cdb + 2));
  const uint32_t count = BigEndian32(cdb + 6);
  const uint64_t bytes = uint64_t{count} * kRawSectorSize;
  const uint32_t buffer = FarAddress::FromDword(srb.data_buffer).Linear();
  // The buffer checks come before any fault or disc check, so an undersized buffer always gives a
  // data overrun.
  if (srb.data_length < bytes || !FitsInAddressSpace(buffer, bytes)) {
    srb.status = kAspiStatusError;
    srb.host_status = kHostStatusDataOverrun;
    return;
  }

  int32_t shift = 0;
  if (const AspiFault* fault = TakeFault(static_cast<uint32_t>(first), static_cast<uint16_t>(count))) {
    switch (fault->kind) {
      case AspiFaultKind::kPending: return;  // status stays 0
      case AspiFaultKind::kRefuse: return check_condition(fault->sense_key, fault->sense_code);
      case AspiFaultKind::kLoseDisc: system_.RemoveDisc(drive->letter); break;
      case AspiFaultKind::kShift: shift = fault->shift_frames; break;
    }
  }

  DriveState& d = *drive;
  const CddaFaults faults = d.cdda_faults;
  auto includes = [&](const std::optional<uint32_t>& sector) {
    // Compared in 64 bits so first + count cannot overflow; e.g. first 100 and count 16 cover
    // sectors 100 to 115.
    return sector && int64_t{first} <= int64_t{*sector} && int64_t{*sector} < int64_t{first} + count;
  };
  // Losing the disc here, before the ready check, makes this same read report medium not present.
  if (includes(faults.lose_disc_at) && d.disc) system_.RemoveDisc(d.letter);
  if (!d.disc_ready()) return check_condition(kSenseNotReady, kAscMediumNotPresent);
  if (!d.disc_readable(realmode::NowMilliseconds())) return check_condition(kSenseNotReady, kAscBecomingReady);
  const Disc& disc = *d.disc;
  // E.g. with the lead-out at 1000, first 990 and count 16 end at 1006 and are out of range.
  if (first < 0 || int64_t{first} + count > disc.LeadOut()) {
    return check_condition(kSenseIllegalRequest, kAscLbaOutOfRange);
  }
  // A single sector outside an audio track fails the whole read before any data is written.
  for (uint32_t s = 0; s < count; ++s) {
    std::optional<Track> track = TrackAt(disc, static_cast<uint32_t>(first) + s);
    if (!track || track->is_data()) return check_condition(kSenseIllegalRequest, kAscIllegalModeForTrack);
  }
  if (includes(faults.error_at)) return check_condition(kSenseMediumError, kAscUnrecoveredReadError);

  CddaProgress& progress = progress_[d.letter];
  // Every refuse_every-th full read is refused and starts a reread phase; the next refuse_rereads
  // reads are refused too, then one succeeds with shift_frames added. E.g. refuse_every 3: full
  // reads 3, 6 and 9 are refused. full_reads only counts while refuse_every is above 0.
  if (progress.rereading) {
    if (progress.rereads_refused < faults.refuse_rereads) {
      ++progress.rereads_refused;
      return check_condition(kSenseIllegalRequest, kAscCddaRefused);
    }
    progress.rereading = false;
    shift += faults.shift_frames;
  } else if (count == kFullChunkSectors && faults.refuse_every > 0 &&
             ++progress.full_reads % faults.refuse_every == 0) {
    progress.rereading = true;
    progress.rereads_refused = 0;
    return check_condition(kSenseIllegalRequest, kAscCddaRefused);
  }

  // Byte position of the read, moved by whole 4-byte frames; e.g. first 10 and shift -2 give 23520
  // - 8 = 23512.
  const int64_t position = int64_t{first} * static_cast<int64_t>(kRawSectorSize) + int64_t{shift} * 4;
  std::span<uint8_t> audio = memory.Span(buffer, static_cast<std::size_t>(bytes));
  ReadAudioStream(disc, position, audio);
  if (FrameReversingModel(d.model)) ReverseFrames(audio);
  srb.status = kAspiStatusDone;
}

}  // namespace cdrom
