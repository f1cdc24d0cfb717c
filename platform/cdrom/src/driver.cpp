/*
 * Serves CD-ROM device-driver requests held in emulated real-mode memory, for both the maker's
 * driver and a foreign one. ServeRequest builds a Request for one header. Serve first brings audio
 * play up to the clock, then either applies a test fault or dispatches through rule tables by
 * command and IOCTL control code, and finally writes the status word. Handlers read their
 * parameters from the header and from the IOCTL control block; Block clips every access to that
 * block's declared byte count. Drive state and each driver's counters and acceleration settings
 * are changed in place. The play position is not stored: it is derived from an anchor sector and
 * an anchor time.
 */
#include "driver.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "dos/services.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

namespace cdrom::detail {

namespace {

using realmode::FarAddress;
using realmode::Memory;

// A request's outcome: nullopt when it succeeded, otherwise the device-driver error code.
using Outcome = std::optional<uint8_t>;
constexpr Outcome kOk = std::nullopt;

// A block of DOS's chain that starts at `segment`, has room for the acceleration buffer and is
// held by a program (or given away by one): neither free nor DOS's own.
bool BufferHeld(uint16_t segment) {
  dos::DosServices& dos = dos::Services();
  if (!dos.installed()) return false;
  std::optional<std::vector<dos::MemoryBlock>> blocks = dos.arena().Blocks();
  if (!blocks) return false;
  for (const dos::MemoryBlock& b : *blocks) {
    if (b.segment() != segment) continue;
    // b.size counts 16-byte paragraphs, so the byte size is size × 16. Only the first block that
    // starts at the segment is judged.
    return b.owner != dos::kOwnerFree && b.owner != dos::kOwnerSystem && uint32_t{b.size} * 16 >= kAccelBufferSize;
  }
  return false;
}

// Asks the XMS driver behind `entry` about `handle` (function 0Eh): true when it holds a block
// of at least the acceleration's size.
bool XmsBlockHeld(uint32_t entry, uint16_t handle) {
  // The call enters the XMS driver with AH=0Eh and the handle in DX, on the host stack. A reply of
  // AX=1 means the handle is known, and DX then holds its size in kilobytes.
  realmode::Regs r{};
  realmode::SetAh(r, 0x0E);
  r.edx = handle;
  const FarAddress at = FarAddress::FromDword(entry);
  r.cs = at.segment;
  r.ip = at.offset;
  const FarAddress stack = realmode::ThePc().host_stack_top();
  r.ss = stack.segment;
  r.sp = stack.offset;
  return realmode::ThePc().CallFar(r) && realmode::Ax(r) == 1 && realmode::Dx(r) >= kAccelXmsKb;
}

// Widened to 64 bits so that a linear address plus a length cannot wrap around and pass the limit.
bool Fits(uint32_t linear, std::size_t length) { return uint64_t{linear} + length <= realmode::kAddressSpaceSize; }

// The control block at an IOCTL request's transfer address, as long as the header's byte
// count: reads past the count give 0 and writes past it are dropped.
class Block {
 public:
  Block(Memory& memory, uint32_t linear, uint16_t count) : memory_(memory), linear_(linear), count_(count) {}

  uint16_t count() const { return count_; }
  // An index at or past the count reads as 0 without touching memory, so a short block yields zero
  // fields instead of neighbouring bytes.
  uint8_t Get(std::size_t i) const { return i < count_ ? memory_.Byte(At(i)) : 0; }
  // Little-endian. Each byte is clipped on its own, so a word that straddles the count keeps only
  // its low byte.
  uint16_t GetWord(std::size_t i) const { return static_cast<uint16_t>(Get(i) | (Get(i + 1) << 8)); }
  uint32_t GetDword(std::size_t i) const { return GetWord(i) | (uint32_t{GetWord(i + 2)} << 16); }

  void Set(std::size_t i, uint8_t v) {
    if (i < count_) memory_.SetByte(At(i), v);
  }
  // Like Set, writes only the bytes that fall inside the count; a word that straddles it loses its
  // high byte.
  void SetWord(std::size_t i, uint16_t v) {
    Set(i, static_cast<uint8_t>(v));
    Set(i + 1, static_cast<uint8_t>(v >> 8));
  }
  void SetDword(std::size_t i, uint32_t v) {
    SetWord(i, static_cast<uint16_t>(v));
    SetWord(i + 2, static_cast<uint16_t>(v >> 16));
  }
  void SetBytes(std::size_t i, std::span<const uint8_t> bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) Set(i + k, bytes[k]);
  }
  void Fill(std::size_t from, std::size_t to, uint8_t v) {
    for (std::size_t k = from; k < to; ++k) Set(k, v);
  }
  // Writes a record (one of the packed layouts) from block byte `from` on; bytes before `from`
  // stay as the caller sent them.
  template <typename Record>
  void SetRecord(const Record& record, std::size_t from) {
    // Record byte k goes to block byte k, so each record's layout starts at block byte 0, where
    // the control code and sub-function sit; `from` skips the bytes the caller owns.
    auto bytes = std::as_bytes(std::span(&record, 1));
    for (std::size_t k = from; k < bytes.size(); ++k) Set(k, static_cast<uint8_t>(bytes[k]));
  }

 private:
  uint32_t At(std::size_t i) const { return linear_ + static_cast<uint32_t>(i); }
  Memory& memory_;
  uint32_t linear_;
  uint16_t count_;
};

template <std::size_t N>
void CopyText(char (&field)[N], std::string_view text, char pad) {
  std::fill(std::begin(field), std::end(field), pad);
  std::copy_n(text.begin(), std::min(text.size(), N), field);
}

uint8_t Bcd(uint32_t v) {
  // Track numbers 100-159 come out as A0h-F9h, which the usual BCD decoding turns back into them.
  if (v >= 160) v %= 100;
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

// Red Book mode converts through Msf; any other mode passes the HSG sector number through
// unchanged.
uint32_t ToAddress(uint32_t sector, uint8_t mode) {
  return mode == kAddressRedBook ? Msf::FromSector(sector).RedBook() : sector;
}

// Sector of a start address in the request's addressing mode; nullopt inside the lead-in.
std::optional<uint32_t> FromAddress(uint32_t address, uint8_t mode) {
  // Any mode other than Red Book is read as an HSG sector, and that includes the scan modes
  // PlayAudio accepts.
  if (mode != kAddressRedBook) return address;
  int32_t sector = Msf::FromRedBook(address).Sector();
  if (sector < 0) return std::nullopt;
  return static_cast<uint32_t>(sector);
}

class Request {
 public:
  Request(HardwareState& hardware, DriveState& drive, Memory& memory, uint32_t header)
      : hw_(hardware), drive_(drive), memory_(memory), header_(header), now_(realmode::NowMilliseconds()) {}

  void Serve(const Fault* fault) {
    // Bringing play up to now_ first lets a play that ended since the last request read as stopped
    // in every handler.
    AdvancePlay(drive_, now_);
    // A no-answer fault leaves the header's status word exactly as the caller sent it.
    if (fault != nullptr && fault->kind == FaultKind::kNoAnswer) return;
    Outcome outcome = kOk;
    if (fault == nullptr) {
      outcome = Dispatch();
    } else if (fault->kind == FaultKind::kError) {
      outcome = fault->error_code;
    } else if (fault->kind == FaultKind::kReply) {
      // A reply fault copies its bytes into the IOCTL block, clipped to the byte count, and sets
      // its status as given, without the done or busy bits added below.
      if (IsIoctl()) IoctlBlock().SetBytes(0, fault->reply);
      SetStatus(fault->status);
      return;
    }
    // Advanced again so that the busy bit reflects any play this request started, paused or
    // stopped.
    AdvancePlay(drive_, now_);
    uint16_t status = kStatusDone;
    if (outcome) status = ErrorStatus(*outcome);
    if (drive_.play.mode == PlayMode::kPlaying) status |= kStatusBusy;
    SetStatus(status);
  }

 private:
  uint8_t Byte(uint32_t at) { return memory_.Byte(header_ + at); }
  uint16_t Word(uint32_t at) { return memory_.Word(header_ + at); }
  uint32_t Dword(uint32_t at) { return memory_.Dword(header_ + at); }
  void SetStatus(uint16_t status) { memory_.SetWord(header_ + offsetof(RequestHeader, status), status); }
  uint8_t Command() { return Byte(offsetof(RequestHeader, command)); }
  bool IsIoctl() { return Command() == kCommandIoctlInput || Command() == kCommandIoctlOutput; }
  bool IsMaker() const { return drive_.driver == DriverKind::kMaker; }
  // hw_.maker is used through its DriverState part so that both drivers come back as the same
  // type.
  DriverState& Driver() { return IsMaker() ? static_cast<DriverState&>(hw_.maker) : hw_.foreign; }

  Block IoctlBlock() {
    uint32_t at = FarAddress::FromDword(Dword(offsetof(IoctlRequest, transfer_address))).Linear();
    uint16_t count = Word(offsetof(IoctlRequest, byte_count));
    // A block that would run past the address space gets count 0, so every read from it gives 0
    // and every write to it is dropped.
    if (!Fits(at, count)) count = 0;
    return Block(memory_, at, count);
  }

  // The drive's unit number within its driver.
  uint8_t Unit() const {
    // Units are numbered in hw_.drives order among the drives of the same driver. For example, the
    // third drive of one driver is unit 2, however many drives of the other driver sit between
    // them.
    uint8_t unit = 0;
    for (const DriveState& d : hw_.drives) {
      if (&d == &drive_) break;
      if (d.driver == drive_.driver) ++unit;
    }
    return unit;
  }

  // The request's row: nullptr for a command or control code this driver does not know.
  const RequestRule* Rule() {
    const RequestRule* rule = FindRule(kCommandRules, Command());
    // For an IOCTL command, the command row only admits the request. The row that counts is the
    // one for the control code in block byte 0.
    if (rule != nullptr && IsIoctl()) rule = FindRule(IoctlRules(Command()), IoctlBlock().Get(0));
    // Rows marked maker-only look unknown to the foreign driver.
    if (rule != nullptr && rule->maker_only && !IsMaker()) return nullptr;
    return rule;
  }

  // The disc of a request whose row needs one (Dispatch made sure there is one).
  const Disc& TheDisc() const { return *drive_.disc; }

  Outcome Dispatch() {
    const RequestRule* rule = Rule();
    if (rule == nullptr) return kErrorUnknownCommand;
    // Readable is checked only for rows that need a disc, and this check is what lets TheDisc
    // dereference drive_.disc.
    if (rule->needs_disc && !Readable()) return kErrorNotReady;
    switch (Command()) {
      case kCommandIoctlInput: return IoctlInput(IoctlBlock());
      case kCommandIoctlOutput: return IoctlOutput(IoctlBlock());
      case kCommandReadLong: return ReadLong();
      case kCommandPlayAudio: return PlayAudio();
      case kCommandStopAudio: return StopAudio();
      case kCommandResumeAudio: return ResumeAudio();
      case kCommandReadLongPrefetch:
      case kCommandSeek:
      case kCommandDeviceOpen:
      // These commands succeed without changing any drive state.
      case kCommandDeviceClose: return kOk;
      default: return kErrorUnknownCommand;
    }
  }

  // ---- IOCTL input ----

  Outcome IoctlInput(Block block) {
    switch (block.Get(0)) {
      // The header sits at offset 0 of its segment; this far pointer goes into block bytes 1-4.
      case kIoctlDeviceHeaderAddress: block.SetDword(1, FarAddress{0, Driver().header_segment}.ToDword()); return kOk;
      case kIoctlLocationOfHead:
        // Byte 1 chooses HSG or Red Book for the address at bytes 2-5. The address is the current
        // play sector, or the anchor sector when not playing.
        block.SetDword(2, ToAddress(PlayPositionAt(drive_.play, now_), block.Get(1)));
        return kOk;
      case kIoctlAudioChannelInfo:
        // Each channel fills an input, volume pair from byte 1 on: channel 0 at bytes 1-2, channel
        // 1 at bytes 3-4, and so on.
        for (std::size_t i = 0; i < drive_.channels.size(); ++i) {
          block.Set(1 + 2 * i, drive_.channels[i].input);
          block.Set(2 + 2 * i, drive_.channels[i].volume);
        }
        return kOk;
      case kIoctlReadDriveBytes: return ReadDriveBytes(block);
      case kIoctlDeviceStatus: block.SetDword(1, DeviceStatus()); return kOk;
      case kIoctlSectorSize:
        // Byte 1 names the read mode being asked about; any mode other than raw reports the cooked
        // size.
        block.SetWord(2, static_cast<uint16_t>(block.Get(1) == kReadRaw ? kRawSectorSize : kCookedSectorSize));
        return kOk;
      case kIoctlVolumeSize: block.SetDword(1, TheDisc().LeadOut()); return kOk;
      case kIoctlMediaChanged:
        block.Set(1, drive_.media_change_pending ? kMediaChanged : kMediaNotChanged);
        // While the disc is still spinning up, the change stays pending, so a program that asks
        // again before the disc is ready is told again.
        if (!drive_.becoming_ready(now_)) drive_.media_change_pending = false;
        return kOk;
      case kIoctlAudioDiskInfo:
        block.Set(1, TheDisc().LowestTrack());
        block.Set(2, TheDisc().HighestTrack());
        block.SetDword(3, Msf::FromSector(TheDisc().LeadOut()).RedBook());
        return kOk;
      case kIoctlAudioTrackInfo: {
        std::optional<Track> track = TheDisc().FindTrack(block.Get(1));
        if (!track) return kErrorSectorNotFound;
        block.SetDword(2, Msf::FromSector(track->start).RedBook());
        block.Set(6, track->control);
        return kOk;
      }
      case kIoctlAudioQChannel: return QChannel(block, TheDisc());
      case kIoctlAudioStatus:
        // Only the paused bit is reported here; a playing drive shows as busy in the request
        // status instead.
        block.SetWord(1, drive_.play.mode == PlayMode::kPaused ? kAudioStatusPaused : 0);
        block.SetDword(3, drive_.play.start);  // HSG sector numbers
        block.SetDword(7, drive_.play.end);
        return kOk;
      default: return kErrorUnknownCommand;
    }
  }

  bool Readable() const { return drive_.disc_readable(now_); }

  // The capability bits are always set. The door-open, door-unlocked and no-disc bits are added
  // only when those conditions hold, so zeros there mean closed, locked and loaded.
  uint32_t DeviceStatus() const {
    uint32_t status = kDeviceCookedAndRaw | kDeviceDataAndAudio | kDeviceAudioChannels | kDeviceHsgAndRedBook;
    if (drive_.door_open) status |= kDeviceDoorOpen;
    if (!drive_.door_locked) status |= kDeviceDoorUnlocked;
    if (!drive_.disc_ready()) status |= kDeviceNoDisc;
    return status;
  }

  // Builds a DriveBytes record from the driver's current device header in memory, its
  // identification, the drive's unit and its version followed by '$'. Block byte 1 says how many
  // bytes of that record to return; they are written from block byte 2 on. Bytes past the end of
  // the record read as 0, and the block's count clips whatever does not fit.
  Outcome ReadDriveBytes(Block block) {
    DriverState& driver = Driver();
    DriveBytes bytes{};
    std::copy_n(memory_.Pointer(FarAddress{0, driver.header_segment}, sizeof(DeviceHeader)), sizeof(DeviceHeader),
                reinterpret_cast<uint8_t*>(&bytes.header_copy));
    CopyText(bytes.identification, driver.identification, ' ');
    bytes.unit = Unit();
    CopyText(bytes.version, driver.version + "$", ' ');
    // Drive bytes past the version text read as zeros.
    uint8_t asked = block.Get(1);
    auto raw = std::as_bytes(std::span(&bytes, 1));
    for (std::size_t i = 0; i < asked; ++i) {
      block.Set(2 + i, i < raw.size() ? static_cast<uint8_t>(raw[i]) : 0);
    }
    return kOk;
  }

  Outcome QChannel(Block block, const Disc& disc) {
    uint32_t position = PlayPositionAt(drive_.play, now_);
    // Clamping to the last sector lets a play that stopped at the lead-out still report the last
    // track. With a lead-out of 0 the subtraction wraps, the clamp has no effect and TrackAt
    // rejects the position.
    std::optional<Track> track = TrackAt(disc, std::min(position, disc.LeadOut() - 1));
    if (!track) return kErrorSectorNotFound;
    // Relative time is counted from the track's start as plain frames; absolute time goes through
    // Msf::FromSector, the same conversion used for Red Book addresses.
    Msf in_track = Msf::FromFrames(position - track->start);
    Msf on_disc = Msf::FromSector(position);
    block.Set(1, static_cast<uint8_t>(track->control | 0x01));  // ADR 1: current position
    // Track and index are BCD, while the two times at bytes 4-6 and 8-10 are plain binary; byte 7
    // is the zero between them.
    block.Set(2, Bcd(track->number));
    block.Set(3, Bcd(1));
    block.Set(4, in_track.minute);
    block.Set(5, in_track.second);
    block.Set(6, in_track.frame);
    block.Set(7, 0);
    block.Set(8, on_disc.minute);
    block.Set(9, on_disc.second);
    block.Set(10, on_disc.frame);
    return kOk;
  }

  // ---- IOCTL output ----

  Outcome IoctlOutput(Block block) {
    switch (block.Get(0)) {
      case kIoctlEject:
        // A locked door refuses eject. SetDoor counts a disc change only when the disc's readiness
        // changes.
        if (drive_.door_locked) return kErrorGeneralFailure;
        SetDoor(drive_, true);
        return kOk;
      case kIoctlLockDoor:
        // Only 0 (unlock) and 1 (lock) are accepted.
        if (block.Get(1) > 1) return kErrorGeneralFailure;
        drive_.door_locked = block.Get(1) == 1;
        return kOk;
      case kIoctlResetDrive: return kOk;
      case kIoctlAudioChannelControl:
        // Every channel is overwritten. A pair beyond the block's count comes in as input 0 and
        // volume 0.
        for (std::size_t i = 0; i < drive_.channels.size(); ++i) {
          drive_.channels[i] = ChannelControl{block.Get(1 + 2 * i), block.Get(2 + 2 * i)};
        }
        return kOk;
      case kIoctlVendor: return Vendor(block);
      case kIoctlCloseTray: SetDoor(drive_, false); return kOk;
      default: return kErrorUnknownCommand;
    }
  }

  Outcome Vendor(Block block) {
    MakerDriverState& maker = hw_.maker;
    // A vendor request is taken only with its sub-function's block size: the driver cannot tell
    // what a longer or shorter block means, and a shorter one has no room for the answer.
    const VendorRule* rule = FindVendorRule(block.Get(1));
    if (rule == nullptr) return kErrorUnknownCommand;
    if (block.count() != rule->block_size) return kErrorGeneralFailure;
    switch (block.Get(1)) {
      case kVendorGetDriverStatus: {
        DriverStatusBlock reply{};
        reply.drive_count = static_cast<uint8_t>(std::count_if(
            hw_.drives.begin(), hw_.drives.end(), [](const DriveState& d) { return d.driver == DriverKind::kMaker; }));
        reply.acceleration_active = maker.acceleration_active ? 1 : 0;
        reply.data_sectors = maker.data_sectors_read;
        reply.audio_sectors = maker.audio_sectors_read;
        block.SetRecord(reply, 2);
        return kOk;
      }
      case kVendorStartAcceleration:
        // The driver works with an 8 KB buffer and a 64 KB XMS block, and nothing else.
        if (block.GetWord(offsetof(AccelStartBlock, buffer_size)) != kAccelBufferSize ||
            block.GetWord(offsetof(AccelStartBlock, xms_kb)) != kAccelXmsKb ||
            block.Get(offsetof(AccelStartBlock, zero)) != 0) {
          return kErrorGeneralFailure;
        }
        // The buffer must be memory that a program holds, and the XMS handle one that the XMS
        // driver behind the given entry knows, or the driver would write into memory or an
        // extended block that someone else gets next.
        if (!BufferHeld(block.GetWord(offsetof(AccelStartBlock, buffer_segment))) ||
            !XmsBlockHeld(block.GetDword(offsetof(AccelStartBlock, xms_entry)),
                          block.GetWord(offsetof(AccelStartBlock, xms_handle)))) {
          return kErrorGeneralFailure;
        }
        // Settings are stored only after every check has passed, so a refused start leaves the
        // earlier settings in place.
        maker.accel_buffer_segment = block.GetWord(offsetof(AccelStartBlock, buffer_segment));
        maker.accel_buffer_size = block.GetWord(offsetof(AccelStartBlock, buffer_size));
        maker.xms_entry = block.GetDword(offsetof(AccelStartBlock, xms_entry));
        maker.xms_handle = block.GetWord(offsetof(AccelStartBlock, xms_handle));
        maker.xms_kb = block.GetWord(offsetof(AccelStartBlock, xms_kb));
        maker.acceleration_active = true;
        return kOk;
      case kVendorStopAcceleration: {
        // Hands back the stored buffer and XMS settings so the caller can release them. They stay
        // stored after acceleration is turned off.
        AccelStopReply reply{};
        reply.buffer_segment = maker.accel_buffer_segment;
        reply.buffer_size = maker.accel_buffer_size;
        reply.xms_entry = maker.xms_entry;
        reply.xms_handle = maker.xms_handle;
        reply.xms_kb = maker.xms_kb;
        block.SetRecord(reply, 2);
        maker.acceleration_active = false;
        return kOk;
      }
      case kVendorGetMonaural: block.Set(2, maker.monaural ? 1 : 0); return kOk;
      case kVendorSetMonaural:
        if (block.Get(2) > 1) return kErrorGeneralFailure;
        maker.monaural = block.Get(2) == 1;
        return kOk;
      case kVendorGetDriveInfo: {
        DriveInfoBlock reply{};
        reply.scsi_id = drive_.scsi_id;
        reply.host_adapter = drive_.host_adapter;
        reply.door_locked = drive_.door_locked ? 1 : 0;
        reply.disc_state = drive_.reported_disc_state(now_);
        reply.speed_code = drive_.speed_code;
        reply.spindown_code = drive_.spindown_code;
        // Model and revision are joined by one space, padded with spaces and cut at the field's
        // length.
        CopyText(reply.model_revision, drive_.model + " " + drive_.revision, ' ');
        reply.cache_kb = drive_.cache_kb;
        block.SetRecord(reply, 2);
        return kOk;
      }
      // Any speed or spin-down code is stored without a range check.
      case kVendorSetSpeed: drive_.speed_code = block.Get(2); return kOk;
      case kVendorSetSpindown: drive_.spindown_code = block.Get(2); return kOk;
      case kVendorHostAdapterTest: return drive_.host_adapter_suits_acceleration ? kOk : Outcome(kErrorGeneralFailure);
      default: return kErrorUnknownCommand;
    }
  }

  // ---- READ LONG, PLAY AUDIO, STOP AUDIO ----

  Outcome ReadLong() {
    uint8_t mode = Byte(offsetof(ReadLongRequest, addressing_mode));
    uint8_t read_mode = Byte(offsetof(ReadLongRequest, read_mode));
    // Addressing modes above Red Book, which are the scan modes, and read modes above raw are
    // refused.
    if (mode > kAddressRedBook || read_mode > kReadRaw) return kErrorGeneralFailure;
    std::optional<uint32_t> first = FromAddress(Dword(offsetof(ReadLongRequest, start_sector)), mode);
    if (!first) return kErrorSectorNotFound;
    uint16_t count = Word(offsetof(ReadLongRequest, sector_count));
    std::size_t size = read_mode == kReadRaw ? kRawSectorSize : kCookedSectorSize;
    uint32_t buffer = FarAddress::FromDword(Dword(offsetof(ReadLongRequest, transfer_address))).Linear();
    // The count is at most 65535, so count × size cannot overflow size_t. The whole transfer must
    // fit below the address-space limit before any sector is read.
    if (!Fits(buffer, count * size)) return kErrorGeneralFailure;
    const Disc& disc = TheDisc();
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t sector = *first + i;
      // The lead-out is checked per sector, so when a run crosses it, the sectors before it are
      // already written when the error returns.
      if (sector >= disc.LeadOut()) return kErrorSectorNotFound;
      std::span<uint8_t> out = memory_.Span(buffer + static_cast<uint32_t>(i * size), size);
      if (read_mode == kReadRaw) {
        if (!disc.ReadRaw(sector, std::span<uint8_t, kRawSectorSize>(out))) return kErrorReadFault;
        // On the maker's driver, every raw read counts as an audio sector and every cooked read as
        // a data sector, whatever track the sector is on.
        if (IsMaker()) ++hw_.maker.audio_sectors_read;
      } else {
        if (!disc.ReadCooked(sector, std::span<uint8_t, kCookedSectorSize>(out))) return kErrorReadFault;
        if (IsMaker()) ++hw_.maker.data_sectors_read;
      }
    }
    return kOk;
  }

  Outcome PlayAudio() {
    const Disc& disc = TheDisc();
    uint8_t mode = Byte(offsetof(PlayAudioRequest, addressing_mode));
    bool scan = mode == kAddressScanForward || mode == kAddressScanBackward;
    // Scan modes exist only on the maker's driver.
    if (mode > kAddressScanBackward || (scan && !IsMaker())) return kErrorGeneralFailure;
    // The scans take HSG sector numbers, as the programs send them.
    std::optional<uint32_t> start = FromAddress(Dword(offsetof(PlayAudioRequest, start_sector)), mode);
    if (!start || *start >= disc.LeadOut()) return kErrorSectorNotFound;
    std::optional<Track> track = TrackAt(disc, *start);
    // Play must start on an audio track; its end may fall in any later track.
    if (!track || track->is_data()) return kErrorGeneralFailure;
    PlayState& play = drive_.play;
    play.start = *start;
    play.anchor_sector = *start;
    play.anchor_ms = now_;
    if (scan) {
      // A forward scan runs to the lead-out and a backward scan to sector 0; sector_count is not
      // read for either.
      play.scan = mode == kAddressScanForward ? 1 : -1;
      play.end = play.scan > 0 ? disc.LeadOut() : 0;
      play.mode = PlayMode::kPlaying;
      return kOk;
    }
    uint32_t count = Dword(offsetof(PlayAudioRequest, sector_count));
    play.scan = 0;
    // Widened to 64 bits so start + count cannot wrap, then capped at the lead-out. For example,
    // start 1000 with count 500 on a disc whose lead-out is 1200 gives end 1200.
    play.end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{*start} + count, disc.LeadOut()));
    // A zero count stores the new start and anchors but leaves play stopped.
    play.mode = count == 0 ? PlayMode::kStopped : PlayMode::kPlaying;
    return kOk;
  }

  Outcome StopAudio() {
    PlayState& play = drive_.play;
    // The first stop pauses at the current position and a second stop clears the range. A stop on
    // a stopped drive succeeds and changes nothing.
    if (play.mode == PlayMode::kPlaying) {
      play.anchor_sector = PlayPositionAt(play, now_);
      play.anchor_ms = now_;
      play.mode = PlayMode::kPaused;
    } else if (play.mode == PlayMode::kPaused) {
      play.mode = PlayMode::kStopped;
      play.start = 0;
      play.end = 0;
    }
    return kOk;
  }

  Outcome ResumeAudio() {
    PlayState& play = drive_.play;
    if (play.mode != PlayMode::kPaused) return kErrorGeneralFailure;
    play.mode = PlayMode::kPlaying;
    // Resetting only the time anchor keeps the paused sector and drops the time spent paused.
    play.anchor_ms = now_;
    return kOk;
  }

  HardwareState& hw_;
  DriveState& drive_;
  Memory& memory_;
  uint32_t header_;
  int64_t now_;
};

}  // namespace

void NoteDiscChange(DriveState& drive) {
  // A disc that has to spin up counts twice: once now, once when it can be read.
  const bool spins_up = drive.disc_ready() && drive.spinup_ms > 0;
  // disc_state is a byte, so it wraps after 255.
  drive.disc_state = static_cast<uint8_t>(drive.disc_state + (spins_up ? 2 : 1));
  drive.media_change_pending = true;
  drive.play = PlayState{};
  // The spin-up deadline is measured from this change.
  if (drive.disc_ready()) drive.spun_up_at_ms = realmode::NowMilliseconds() + drive.spinup_ms;
}

void SetDoor(DriveState& drive, bool open) {
  bool was_ready = drive.disc_ready();
  drive.door_open = open;
  // Opening or closing the door with no disc inside, or any change that leaves readiness as it
  // was, is not a disc change.
  if (drive.disc_ready() != was_ready) NoteDiscChange(drive);
}

uint32_t PlayPositionAt(const PlayState& play, int64_t now_ms) {
  if (play.mode != PlayMode::kPlaying) return play.anchor_sector;
  // Negative elapsed time counts as zero. Elapsed time is converted at kSectorsPerSecond and
  // multiplied by kScanSpeedFactor when scanning. The result never passes play.end in the
  // direction of travel; for example, 500 ms of normal play moves half of kSectorsPerSecond
  // sectors from the anchor.
  int64_t sectors = std::max<int64_t>(0, now_ms - play.anchor_ms) * kSectorsPerSecond / 1000;
  if (play.scan != 0) sectors *= kScanSpeedFactor;
  if (play.scan < 0) return static_cast<uint32_t>(std::max<int64_t>(int64_t{play.anchor_sector} - sectors, play.end));
  return static_cast<uint32_t>(std::min<int64_t>(int64_t{play.anchor_sector} + sectors, play.end));
}

void AdvancePlay(DriveState& drive, int64_t now_ms) {
  PlayState& play = drive.play;
  if (play.mode != PlayMode::kPlaying) return;
  uint32_t position = PlayPositionAt(play, now_ms);
  // Reaching the end is found by equality, which the clamp in PlayPositionAt guarantees once
  // enough time has passed.
  if (position == play.end) {
    play.mode = PlayMode::kStopped;
    // Anchoring at the end keeps PlayPositionAt returning that sector while play is stopped.
    play.anchor_sector = position;
    play.anchor_ms = now_ms;
  }
}

void WriteDeviceHeaders(HardwareState& hardware, Memory& memory) {
  auto write = [&](DriverState& driver, DriverKind kind) {
    // A driver whose header segment is 0 has no header area and is skipped.
    if (driver.header_segment == 0) return;
    DeviceHeader header{};
    // FFFFFFFFh marks the last header in a chain.
    header.next = 0xFFFFFFFF;
    header.attribute = kDeviceHeaderAttribute;
    // The strategy and interrupt entries are two far returns right behind the header.
    header.strategy = sizeof(DeviceHeader);
    header.interrupt = sizeof(DeviceHeader) + 1;
    CopyText(header.name, driver.device_name, ' ');
    for (const DriveState& d : hardware.drives) {
      if (d.driver != kind) continue;
      // drive_letter comes from this driver's first drive in list order, as one more than its
      // number. units counts all of the driver's drives.
      if (header.units == 0) header.drive_letter = static_cast<uint8_t>(d.number() + 1);
      ++header.units;
    }
    uint8_t* at = memory.Pointer(FarAddress{0, driver.header_segment}, sizeof header + 2);
    std::copy_n(reinterpret_cast<const uint8_t*>(&header), sizeof header, at);
    // CBh is a far return, so calls to the strategy and interrupt entries return at once.
    at[sizeof header] = 0xCB;
    at[sizeof header + 1] = 0xCB;
  };
  write(hardware.maker, DriverKind::kMaker);
  write(hardware.foreign, DriverKind::kForeign);
}

void ServeRequest(HardwareState& hardware, DriveState& drive, Memory& memory, uint32_t header_linear,
                  const Fault* fault) {
  // The Request reads the clock once, when it is built, so every step of one request sees the same
  // instant.
  Request(hardware, drive, memory, header_linear).Serve(fault);
}

}  // namespace cdrom::detail
