/*
 * Answers the CD-ROM extension functions on interrupt 2Fh with AH=15h and hands device-driver
 * requests to the driver code. InstallExtensions reserves a header area for each driver, writes
 * the headers and hooks the interrupt. HandleMultiplex answers the installation check, device
 * list, drive check, version and drive-letter functions from the drives whose driver is loaded,
 * and passes function 10h to SendRequest. SendRequest copies the request into a log record, picks
 * the first matching test fault, rewrites the headers, serves the request and logs the resulting
 * status. Drives, discs and doors are addressed by drive letter, and an unknown letter aborts the
 * process.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom.h"
#include "driver.h"
#include "realmode/bounded_log.h"
#include "realmode/clock.h"

namespace cdrom {

namespace {

using realmode::FarAddress;

// One drive per letter, A to Z.
constexpr std::size_t kMaxDrives = 26;
// Header bytes copied for the log at first; more are copied when the header's declared length is
// larger.
constexpr std::size_t kLoggedHeaderBytes = 32;
constexpr uint16_t kExtensionsVersion = 0x020A;  // 2.10
constexpr uint16_t kErrorInvalidDrive = 0x000F;
constexpr uint16_t kDriveCheckSignature = 0xADAD;

[[noreturn]] void Fail(const char* what, char letter) {
  std::fprintf(stderr, "cdrom: %s '%c'\n", what, letter);
  std::abort();
}

std::vector<uint8_t> CopyOut(realmode::Memory& memory, uint32_t linear, std::size_t length) {
  // Clips the copy at the end of the address space; a start at or past that end gives an empty
  // copy.
  length = std::min<std::size_t>(length, realmode::kAddressSpaceSize - std::min(linear, realmode::kAddressSpaceSize));
  std::span<uint8_t> bytes = memory.Span(linear, length);
  return {bytes.begin(), bytes.end()};
}

bool Matches(const Fault& f, const RequestRecord& r, char letter) {
  if (f.command != r.command()) return false;
  if (f.drive && *f.drive != letter) return false;
  // A fault that names a control code or sub-function never matches a request without one, because
  // nullopt compares unequal to any value.
  if (f.control_code && f.control_code != r.control_code()) return false;
  if (f.sub_function && f.sub_function != r.sub_function()) return false;
  return true;
}

}  // namespace

std::optional<uint8_t> RequestRecord::control_code() const {
  if (block.empty()) return std::nullopt;
  return block[0];
}

std::optional<uint8_t> RequestRecord::sub_function() const {
  if (block.size() < 2) return std::nullopt;
  return block[1];
}

std::vector<uint8_t> RequestRecord::declared_header() const {
  // Clipped to the bytes actually copied, which near the end of memory can be fewer than the
  // declared length.
  return {header.begin(), header.begin() + std::min<std::size_t>(length(), header.size())};
}

CdromSystem::CdromSystem() = default;

// Unhooking here stops the interrupt hook, which captures this, from outliving the object.
CdromSystem::~CdromSystem() { UninstallExtensions(); }

void CdromSystem::InstallExtensions() {
  // A second call while installed does nothing, so no second header area or hook is created.
  if (extensions_installed()) return;
  pc_ = &realmode::ThePc();
  // Each driver's device header, followed by its strategy and interrupt entries.
  constexpr uint32_t kHeaderArea = sizeof(DeviceHeader) + 2;
  state_.maker.header_segment = pc_->ReserveSystemMemory(kHeaderArea);
  state_.foreign.header_segment = pc_->ReserveSystemMemory(kHeaderArea);
  detail::WriteDeviceHeaders(state_, pc_->memory());
  hook_id_ = pc_->HookInterrupt(0x2F, [this](realmode::Regs& regs) { return HandleMultiplex(regs); });
}

void CdromSystem::UninstallExtensions() {
  if (!extensions_installed()) return;
  // The hook is removed only if the PC it was installed on is still the current one; otherwise the
  // system simply forgets it.
  if (pc_ == &realmode::ThePc()) pc_->UnhookInterrupt(hook_id_);
  hook_id_ = 0;
  pc_ = nullptr;
}

void CdromSystem::AddDrive(DriveState drive) {
  if (drive.letter < 'A' || drive.letter > 'Z') Fail("not a drive letter", drive.letter);
  if (FindDrive(drive.letter) != nullptr) Fail("drive added twice", drive.letter);
  if (state_.drives.size() >= kMaxDrives) Fail("too many drives at", drive.letter);
  state_.drives.push_back(std::move(drive));
  // Headers are rewritten so that the unit count and first drive letter include the new drive.
  if (extensions_installed()) detail::WriteDeviceHeaders(state_, pc_->memory());
}

DriveState* CdromSystem::FindDrive(char letter) {
  for (DriveState& d : state_.drives) {
    if (d.letter == letter) return &d;
  }
  return nullptr;
}

DriveState& CdromSystem::drive(char letter) {
  DriveState* d = FindDrive(letter);
  if (d == nullptr) Fail("no such drive", letter);
  return *d;
}

void CdromSystem::InsertDisc(char letter, std::shared_ptr<const Disc> disc, std::string disc_id) {
  DriveState& d = drive(letter);
  d.disc = std::move(disc);
  d.disc_id = std::move(disc_id);
  // Inserting also closes the door, and it always counts as a disc change, even when the same disc
  // goes back in.
  d.door_open = false;
  detail::NoteDiscChange(d);
}

void CdromSystem::RemoveDisc(char letter) {
  DriveState& d = drive(letter);
  bool was_ready = d.disc_ready();
  d.disc.reset();
  d.disc_id.clear();
  // Removing a disc from an open or empty drive is not a disc change.
  if (was_ready) detail::NoteDiscChange(d);
}

void CdromSystem::OpenDoor(char letter) { detail::SetDoor(drive(letter), true); }
void CdromSystem::CloseDoor(char letter) { detail::SetDoor(drive(letter), false); }

uint32_t CdromSystem::PlayPosition(char letter) {
  DriveState& d = drive(letter);
  // Advancing first lets a play that has reached its end read as stopped at that end.
  detail::AdvancePlay(d, realmode::NowMilliseconds());
  return detail::PlayPositionAt(d.play, realmode::NowMilliseconds());
}

PlayMode CdromSystem::PlayModeOf(char letter) {
  DriveState& d = drive(letter);
  detail::AdvancePlay(d, realmode::NowMilliseconds());
  return d.play.mode;
}

// Faults are tried in the order they were set, and the first one matching a request is used.
void CdromSystem::SetFault(Fault fault) { faults_.push_back(std::move(fault)); }

std::vector<DriveState*> CdromSystem::ListedDrives() {
  std::vector<DriveState*> listed;
  for (DriveState& d : state_.drives) {
    // Drives whose driver is not loaded are hidden from every multiplex function.
    bool loaded = d.driver == DriverKind::kMaker ? state_.maker.loaded : state_.foreign.loaded;
    if (loaded) listed.push_back(&d);
  }
  return listed;
}

bool CdromSystem::SendRequest(uint8_t drive_number, FarAddress header) {
  realmode::Memory& memory = realmode::ThePc().memory();
  uint32_t linear = header.Linear();
  RequestRecord record;
  record.drive = drive_number;
  record.header_address = header;
  record.header = CopyOut(memory, linear, kLoggedHeaderBytes);
  // If fewer bytes than an IOCTL request header lie before the end of memory, the request is
  // refused and nothing is logged.
  if (record.header.size() < sizeof(IoctlRequest)) return false;  // no room for a header there
  if (record.length() > record.header.size()) record.header = CopyOut(memory, linear, record.length());
  if (record.command() == kCommandIoctlInput || record.command() == kCommandIoctlOutput) {
    // The IOCTL control block is logged at the length the header's byte count gives.
    record.block = CopyOut(memory, record.transfer_address().Linear(), record.byte_count());
  }

  std::vector<DriveState*> listed = ListedDrives();
  auto it = std::find_if(listed.begin(), listed.end(), [&](DriveState* d) { return d->number() == drive_number; });
  if (it == listed.end()) {
    // A request for an unlisted drive is logged with its status unchanged and returns false, which
    // HandleMultiplex turns into error 0Fh.
    record.status_after = record.status_received();
    realmode::AppendToLog(log_, std::move(record));
    return false;
  }
  DriveState& drive = **it;
  record.reached_driver = true;

  std::optional<Fault> fault;
  auto f =
      std::find_if(faults_.begin(), faults_.end(), [&](const Fault& x) { return Matches(x, record, drive.letter); });
  if (f != faults_.end()) {
    // The fault is copied before its count goes down, so a fault with times 1 still applies to
    // this request after it is erased. A count of 0 or below never runs out.
    fault = *f;
    if (f->times > 0 && --f->times == 0) faults_.erase(f);
  }
  // Headers are rewritten before every request, so the header a program reads, and the one a
  // drive-bytes request copies, match the current drives.
  detail::WriteDeviceHeaders(state_, memory);
  detail::ServeRequest(state_, drive, memory, linear, fault ? &*fault : nullptr);
  record.status_after = memory.Word(linear + offsetof(RequestHeader, status));
  realmode::AppendToLog(log_, std::move(record));
  return true;
}

bool CdromSystem::HandleMultiplex(realmode::Regs& regs) {
  using namespace realmode;
  // Returning false means the call is not answered here.
  if (Ah(regs) != 0x15) return false;
  uint8_t function = Al(regs);
  if (function != 0x00 && function != 0x01 && function != 0x0B && function != 0x0C && function != 0x0D &&
      function != 0x10) {
    return false;
  }
  // before_request and after_request run around every function answered here, including calls that
  // fail.
  if (before_request) before_request();
  AppendToLog(extension_calls_, Ax(regs));
  Memory& memory = ThePc().memory();
  std::vector<DriveState*> listed = ListedDrives();
  FarAddress es_bx{Bx(regs), regs.es};
  switch (function) {
    case 0x00:  // installation check: number of CD-ROM drive letters, first drive letter
      SetBx(regs, static_cast<uint16_t>(listed.size()));
      SetCx(regs, listed.empty() ? 0 : listed.front()->number());
      break;
    case 0x01:  // drive device list: subunit and device header address of every drive
      for (std::size_t i = 0; i < listed.size(); ++i) {
        const DriveState& d = *listed[i];
        uint8_t unit = 0;
        // Each entry is five bytes: the drive's unit within its driver, counted among the listed
        // drives before it, then the far address segment:0 of that driver's header.
        for (std::size_t k = 0; k < i; ++k) unit = static_cast<uint8_t>(unit + (listed[k]->driver == d.driver));
        uint16_t segment = d.driver == DriverKind::kMaker ? state_.maker.header_segment : state_.foreign.header_segment;
        memory.SetByte(es_bx.Linear() + static_cast<uint32_t>(5 * i), unit);
        memory.SetDword(es_bx.Linear() + static_cast<uint32_t>(5 * i + 1), FarAddress{0, segment}.ToDword());
      }
      break;
    case 0x0B: {  // drive check
      // CX holds the drive number asked about. BX gets the signature whether or not that drive is
      // a CD-ROM drive.
      bool cdrom = std::any_of(listed.begin(), listed.end(), [&](DriveState* d) { return d->number() == Cx(regs); });
      SetAx(regs, cdrom ? 0xFFFF : 0);
      SetBx(regs, kDriveCheckSignature);
      break;
    }
    case 0x0C: SetBx(regs, kExtensionsVersion); break;
    case 0x0D:  // drive letters: one drive number a CD-ROM drive
      for (std::size_t i = 0; i < listed.size(); ++i) {
        memory.SetByte(es_bx.Linear() + static_cast<uint32_t>(i), listed[i]->number());
      }
      break;
    case 0x10:  // send device driver request
      // Drive numbers above FFh are refused the same way as unlisted drives, with AX=0Fh and carry
      // set.
      if (Cx(regs) <= 0xFF && SendRequest(static_cast<uint8_t>(Cx(regs)), es_bx)) {
        SetCarry(regs, false);
      } else {
        SetAx(regs, kErrorInvalidDrive);
        SetCarry(regs, true);
      }
      break;
  }
  if (after_request) after_request();
  return true;
}

}  // namespace cdrom
