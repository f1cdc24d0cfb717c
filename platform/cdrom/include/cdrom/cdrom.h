// The CD-ROM side of the simulated PC: the CD-ROM extensions on interrupt 2Fh, the maker's
// CD-ROM device driver with its vendor requests and acceleration state, a foreign CD-ROM
// driver, and the drives with the discs they hold.
//
// All hardware state is plain data in HardwareState, apart from behaviour, so that a machine
// can save it after a request and load it before the next one (see before_request and
// after_request). Tests configure drives, discs and faults here and read back the request log.
//
// How the drivers answer where drivers differ:
// - Status: done bit on every answered request, busy bit (0200h) on every answer while the
//   drive plays (errors included), error 8000h | code.
// - Unknown command (3) and not ready (2): as the rule tables in requests.h say (kCommandRules,
//   kIoctlInputRules, kIoctlOutputRules), checked in that order before anything else; an
//   unknown vendor sub-function (kVendorRules) is an unknown command too. A request that needs
//   the disc is not ready while there is none, the door is open, or the disc is still spinning
//   up after it came in (DriveState::spinup_ms). The device status's no-disc bit tells only
//   whether a disc lies in the closed drive.
// - Sector not found (8): a start at or past the lead-out (READ LONG stops there, the sectors
//   before it are in the buffer), a Red Book address inside the lead-in, a track that the disc
//   does not have (audio track information).
// - Read fault (0Bh): READ LONG cooked of an audio sector.
// - General failure (0Ch): eject while locked, a lock byte other than 0 or 1, READ LONG with an
//   unknown addressing or read mode or a buffer past the address space, PLAY AUDIO starting in a
//   data track or with an unknown mode (a scan on the foreign driver), RESUME when not paused,
//   the host-adapter test of a drive whose adapter does not suit acceleration.
// - Media changed: FFh once after each disc change, otherwise 01h (faults give other answers).
// - Audio status: start and end of the last play as HSG sector numbers; both 0 once a second
//   STOP AUDIO cleared the pause.
// - Q-channel: control byte | ADR 1, track in BCD (100-159 as A0h-F9h), index 01h; the time in
//   the track and on the disc are those of the play position, which stays where play ended,
//   paused or stopped.
// - Counters: cooked READ LONG sectors count as data sectors, raw ones as audio sectors, on the
//   maker's driver only; playing counts nothing.
// - The subunit byte of the header is neither read nor written: the drive number picks the unit.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/disc.h"
#include "cdrom/requests.h"
#include "realmode/memory.h"
#include "realmode/pc.h"

namespace cdrom {

enum class DriverKind : uint8_t { kMaker, kForeign };

// One output channel of the audio channel control: which disc channel feeds it, and its volume.
struct ChannelControl {
  uint8_t input = 0;
  uint8_t volume = 0;
  friend bool operator==(ChannelControl, ChannelControl) = default;
};
std::ostream& operator<<(std::ostream& os, ChannelControl c);  // "input 1 at 200"
// A drive's audio channel control: output channels 0 to 3, in the order of the 8 bytes of
// IOCTL input 4 / output 3.
using OutputChannels = std::array<ChannelControl, 4>;
inline constexpr OutputChannels kDefaultChannels{{{0, 0xFF}, {1, 0xFF}, {2, 0}, {3, 0}}};

enum class PlayMode : uint8_t { kStopped, kPlaying, kPaused };
std::ostream& operator<<(std::ostream& os, PlayMode mode);  // "playing"

// Audio play. The position moves with realmode::NowMilliseconds(): from `anchor_sector` at
// `anchor_ms`, 75 sectors a second (10 times that while scanning, backwards for a backward
// scan). Only the driver advances it; read it through CdromSystem::PlayPosition.
struct PlayState {
  PlayMode mode = PlayMode::kStopped;
  int8_t scan = 0;     // 0 normal play, +1 scanning forward, -1 scanning backward
  uint32_t start = 0;  // start sector of the last PLAY AUDIO
  uint32_t end = 0;    // first sector after the last PLAY AUDIO (a scan: the lead-out, or 0 backward)
  uint32_t anchor_sector = 0;
  int64_t anchor_ms = 0;
  friend bool operator==(const PlayState&, const PlayState&) = default;
};
// "playing 150 to 4650, at 900 since 1000 ms" (a scan names its direction).
std::ostream& operator<<(std::ostream& os, const PlayState& play);

inline constexpr uint32_t kScanSpeedFactor = 10;

// The furthest a drive's re-read lands from where it was asked, in frames either way: one frame
// short of the six sectors that a capture backs up. A drive misses the place it seeks by a few
// sectors at most, and a re-read that lands as far as the back-up went shares no audio with what
// was read before it, so nothing could tell where it lies.
inline constexpr int32_t kMaxCddaShiftFrames = 6 * 588 - 1;

// Faults of a drive's digital audio reads (READ CD-DA through the ASPI manager), as a user sets
// them on the front panel; they last with the drive's state until cleared. A "full chunk" is a
// read of 16 sectors; a "re-read" is a read that follows a refused one, until one succeeds.
// The machine layer names each kind, for the front panel and the state file, in one list
// (platform/machine/src/fault_kinds.h).
struct CddaFaults {
  uint32_t refuse_every = 0;             // every Nth read of a full chunk, re-reads not counted, is refused
                                         // (sense key 5, code BFh); 0: none
  int32_t shift_frames = 0;              // a re-read that is served lands this many frames from where asked
                                         // (at most kMaxCddaShiftFrames either way)
  uint32_t refuse_rereads = 0;           // the first K re-reads after each refusal are refused too
  std::optional<uint32_t> error_at;      // a read that includes this sector fails (3/11h)
  std::optional<uint32_t> lose_disc_at;  // the disc leaves the drive at a read that includes it

  bool any() const { return *this != CddaFaults{}; }
  friend bool operator==(const CddaFaults&, const CddaFaults&) = default;
};

// A drive and everything that can change in it. Fill one in and give it to AddDrive.
struct DriveState {
  char letter = 'D';
  DriverKind driver = DriverKind::kMaker;

  // What the drive is (DriveInfo).
  std::string model = "CDR-5010";  // model and revision: DriveInfo bytes 45-57 as
  std::string revision = "1.02";   // model, one blank, revision, blank-padded to 13
  uint8_t scsi_id = 2;
  uint8_t host_adapter = 0;
  uint16_t cache_kb = 256;
  bool host_adapter_suits_acceleration = true;  // vendor sub-function 8

  // Mechanics and settings.
  bool door_open = false;
  bool door_locked = false;
  uint8_t speed_code = 0;
  uint8_t spindown_code = 0;
  OutputChannels channels = kDefaultChannels;

  // Disc changes: disc_state (DriveInfo byte 42) takes another value at every change; a change
  // is reported once by the media-changed request. A disc that comes in is reported as a drive
  // reports a disc still becoming ready: byte 42 moves on when it comes in and again when it has
  // spun up (reported_disc_state), and the media-changed answer stays "changed" until then, so a
  // program that looked during the spin-up and could read nothing learns to look again.
  uint8_t disc_state = 1;
  bool media_change_pending = false;

  // The disc in the tray: nullptr for none. disc_id names it for whoever restores the state
  // (an image path, for instance); the drive never looks at it. A disc is readable only with
  // the door closed.
  std::string disc_id;
  std::shared_ptr<const Disc> disc;

  // After a disc comes in (inserted, or the door closed over it) the drive spins up for
  // spinup_ms and answers "not ready" until the clock (realmode::NowMilliseconds) reaches
  // spun_up_at_ms. 0 makes the disc readable at once.
  uint32_t spinup_ms = 0;
  int64_t spun_up_at_ms = 0;

  PlayState play;

  CddaFaults cdda_faults;

  // A disc lies in the closed drive.
  bool disc_ready() const { return disc != nullptr && !door_open; }
  // ... and the drive has spun it up by `now_ms`: it can be read.
  bool disc_readable(int64_t now_ms) const { return disc_ready() && now_ms >= spun_up_at_ms; }
  // A disc lies in the closed drive and is still spinning up by `now_ms`.
  bool becoming_ready(int64_t now_ms) const { return disc_ready() && now_ms < spun_up_at_ms; }
  // DriveInfo byte 42 at `now_ms`: disc_state, one short of it while the disc spins up.
  uint8_t reported_disc_state(int64_t now_ms) const {
    return becoming_ready(now_ms) ? static_cast<uint8_t>(disc_state - 1) : disc_state;
  }
  uint8_t number() const { return static_cast<uint8_t>(letter - 'A'); }
  friend bool operator==(const DriveState&, const DriveState&) = default;
};

// What both drivers have.
struct DriverState {
  bool loaded = true;           // a driver that is not loaded serves no drive
  std::string device_name;      // 8 characters in its device header
  std::string identification;   // drive bytes 22-29
  std::string version;          // drive bytes 31-50 are this text, "$", then blanks
  uint16_t header_segment = 0;  // its device header lies at header_segment:0 once installed
  friend bool operator==(const DriverState&, const DriverState&) = default;
};

// The maker's driver also holds the acceleration resources and its counters (for all its drives).
struct MakerDriverState : DriverState {
  MakerDriverState() {
    device_name = "VANDCD01";
    identification = kMakerIdentification;
    version = "1.64";
  }
  bool acceleration_active = false;
  uint16_t accel_buffer_segment = 0;
  uint16_t accel_buffer_size = 0;
  uint32_t xms_entry = 0;  // far pointer: offset word low, segment word high
  uint16_t xms_handle = 0;
  uint16_t xms_kb = 0;
  bool monaural = false;
  uint32_t data_sectors_read = 0;   // cooked READ LONG sectors (2048 bytes)
  uint32_t audio_sectors_read = 0;  // raw READ LONG sectors (2352 bytes)
  friend bool operator==(const MakerDriverState&, const MakerDriverState&) = default;
};

struct ForeignDriverState : DriverState {
  ForeignDriverState() {
    device_name = "OTHERCD1";
    identification = "OTHERCDR";
    version = "2.10";
  }
  friend bool operator==(const ForeignDriverState&, const ForeignDriverState&) = default;
};

// The whole mutable state of the CD-ROM hardware and drivers.
struct HardwareState {
  std::vector<DriveState> drives;  // in the order the extensions list them
  MakerDriverState maker;
  ForeignDriverState foreign;
  // Equal states store the same; a machine writes its state only when it differs from the stored one.
  friend bool operator==(const HardwareState&, const HardwareState&) = default;
};

// A request as the drivers received it.
struct RequestRecord {
  uint8_t drive = 0;  // drive number from CX (0 = A)
  realmode::FarAddress header_address;
  std::vector<uint8_t> header;  // at least 32 bytes, or the header's declared length if more
  std::vector<uint8_t> block;   // IOCTL: the byte-count bytes at the transfer address; else empty
  bool reached_driver = false;  // false when the drive number was no CD-ROM drive
  uint16_t status_after = 0;    // the header's status word when the request returned

  uint8_t length() const { return header.at(0); }
  uint8_t command() const { return header.at(2); }
  uint16_t status_received() const { return Word(3); }
  realmode::FarAddress transfer_address() const { return realmode::FarAddress{Word(14), Word(16)}; }
  uint16_t byte_count() const { return Word(18); }
  // IOCTL control code and vendor sub-function (block bytes 0 and 1); nullopt when absent.
  std::optional<uint8_t> control_code() const;
  std::optional<uint8_t> sub_function() const;
  // The first `length()` header bytes.
  std::vector<uint8_t> declared_header() const;
  // The request's name from the rule tables (requests.h): "PLAY AUDIO", "IOCTL INPUT audio
  // status info", "IOCTL OUTPUT vendor request get drive info"; a command or code that has no
  // row is named by its number ("command 7Fh").
  std::string name() const;

 private:
  uint16_t Word(std::size_t at) const { return static_cast<uint16_t>(header.at(at) | (header.at(at + 1) << 8)); }
};

// "D: PLAY AUDIO from 150 for 4500, status 0300h".
std::ostream& operator<<(std::ostream& os, const RequestRecord& r);

enum class FaultKind : uint8_t {
  kError,         // status 8000h | 0100h | error_code; nothing else happens, no reply written
  kNoAnswer,      // the driver touches neither header nor block
  kRefuseChange,  // status done (busy while playing); the drive stays as it was, nothing written
  kReply,         // reply bytes written from block byte 0 (within the byte count), status = status
};

// A fault for the requests it matches: the command, and for IOCTL requests the control code
// and (control code 4) the vendor sub-function; nullopt fields match any. `times` counts the
// requests it still hits (negative: every one).
struct Fault {
  uint8_t command = kCommandIoctlInput;
  std::optional<uint8_t> control_code;
  std::optional<uint8_t> sub_function;
  std::optional<char> drive;  // drive letter
  FaultKind kind = FaultKind::kError;
  uint8_t error_code = kErrorGeneralFailure;
  std::vector<uint8_t> reply;     // kReply
  uint16_t status = kStatusDone;  // kReply
  int times = -1;
};

class CdromSystem {
 public:
  CdromSystem();
  ~CdromSystem();
  CdromSystem(const CdromSystem&) = delete;
  CdromSystem& operator=(const CdromSystem&) = delete;

  // Hooks the CD-ROM extensions into interrupt 2Fh of realmode::ThePc() and places the drivers'
  // device headers in its system area. Without it int 2Fh AX=1500h returns BX unchanged.
  // Uninstall before the PC is reset.
  void InstallExtensions();
  void UninstallExtensions();
  bool extensions_installed() const { return hook_id_ != 0; }

  // Drives (up to 26), listed by the extensions in the order added. AddDrive aborts on a
  // letter that is already a drive. References from drive() stay valid until the next AddDrive.
  void AddDrive(DriveState drive);
  DriveState& drive(char letter);      // aborts when there is no such drive
  DriveState* FindDrive(char letter);  // nullptr when there is none
  MakerDriverState& maker_driver() { return state_.maker; }
  ForeignDriverState& foreign_driver() { return state_.foreign; }
  HardwareState& state() { return state_; }

  // Disc changes from outside (the front panel, tests). Each counts as a disc change of the
  // drive when the readable disc changes: disc_state moves on, media change pending, play stops.
  void InsertDisc(char letter, std::shared_ptr<const Disc> disc, std::string disc_id = {});  // closes the door
  void RemoveDisc(char letter);
  void OpenDoor(char letter);  // as an eject, but also when locked
  void CloseDoor(char letter);

  // The play position now, with the drive's play state advanced to the clock.
  uint32_t PlayPosition(char letter);
  PlayMode PlayModeOf(char letter);

  // Every device request (int 2Fh AX=1510h) in order.
  const std::vector<RequestRecord>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // AX of every int 2Fh call the extensions served (1500h, 150Dh, 1510h, ...).
  const std::vector<uint16_t>& extension_calls() const { return extension_calls_; }

  void SetFault(Fault fault);
  void ClearFaults() { faults_.clear(); }
  const std::vector<Fault>& faults() const { return faults_; }

  // Called around every int 2Fh call that the extensions serve: a machine loads its state
  // before and saves it after.
  std::function<void()> before_request;
  std::function<void()> after_request;
  // The same around a request that reads the drive and changes nothing in the usual case (an
  // ASPI read); a machine may run these without holding its lock. When unset, before_request and
  // after_request are called instead.
  std::function<void()> before_read;
  std::function<void()> after_read;

  // What AX=1510h does for a valid drive: hands the request at `header` to the drive's driver.
  // False when the drive number is no CD-ROM drive (nothing touched).
  bool SendRequest(uint8_t drive_number, realmode::FarAddress header);

 private:
  bool HandleMultiplex(realmode::Regs& regs);
  std::vector<DriveState*> ListedDrives();  // the drives whose driver is loaded

  HardwareState state_;
  std::vector<RequestRecord> log_;
  std::vector<uint16_t> extension_calls_;
  std::vector<Fault> faults_;
  realmode::Pc* pc_ = nullptr;
  int hook_id_ = 0;
};

}  // namespace cdrom
