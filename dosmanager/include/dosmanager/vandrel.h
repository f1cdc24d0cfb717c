// VANDREL, the DOS drive manager: a real-mode DOS program that checks its environment, finds the
// maker's CD-ROM driver through the CD-ROM extensions, and carries out its command line: start
// or stop acceleration, show the driver status, toggle monaural enhancement, eject, lock or
// unlock. Every message is one line on the screen; the program always ends with exit code 0.
//
// One `DosManager` is one run of the program: it lives in the program's DOS memory (its
// standard requests in records on the program's stack, its vendor requests in two heap blocks)
// and talks to DOS, the CD-ROM extensions and the XMS driver only through interrupts 21h and
// 2Fh and far calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/request_layout.h"
#include "dos/loader.h"
#include "realmode/memory.h"
#include "realmode/pc.h"

namespace vandrel {

using common::DriveBytesBlock;
using common::DriverStatusBlock;
using AccelStartBlock = cdrom::AccelStartBlock;
using AccelStopReply = cdrom::AccelStopReply;

// The drive list has room for 20 drives; the CD-ROM extensions write their drive letters into
// a buffer with room for every letter, and the first 20 are kept.
inline constexpr int kDriveListSize = 20;
inline constexpr int kDriveLetterRoom = 26;

// A standard request whose done bit is still clear after about a second on the PC's clock
// (more than this many BIOS ticks) counts as failed; its status word is polled every
// millisecond until then.
inline constexpr uint32_t kDoneWaitTicks = 18;
inline constexpr uint32_t kDonePollMilliseconds = 1;
inline constexpr uint32_t kDoneMaxPolls = 5000;

inline constexpr uint16_t kAccelBufferParagraphs = 0x200;  // 8192 bytes
inline constexpr uint16_t kAccelBufferBytes = 0x2000;
inline constexpr uint16_t kAccelXmsKb = 0x40;
inline constexpr uint16_t kHeaderBlockBytes = 512;
inline constexpr uint16_t kControlBufferBytes = 2048;

// `ActionCode`: the codes that `RunCommand` takes.
enum ActionCode : int {
  kActionHelp = 0,
  kActionDisable = 1,
  kActionStatus = 2,
  kActionStart = 3,
  kActionMonaural = 6,
  kActionEject = 7,
  kActionLock = 8,
  kActionUnlock = 9,
};

// The program as DOS loads it: its name, code, stack and heap.
dos::ProgramImage VandrelImage();

// `DosManagerTitle`: the title line.
std::string DosManagerTitle();
// `UpperCaseString`: a to z turned to A to Z (at most 255 characters).
std::string UpperCaseString(std::string_view text);
// `DriverVersionSupported`: the version text holds "1.64".
bool DriverVersionSupported(std::string_view version);

class DosManager {
 public:
  explicit DosManager(dos::Program& program);

  // The program from its module start-ups to its end.
  void Main();

  // Environment.
  uint16_t GetDosVersion();
  uint16_t DetectDesqView();
  void DetectEnvironment();
  bool DesqViewPresent = false;
  bool MultitaskerPresent = false;
  bool Os2Present = false;

  // Drive list and standard requests.
  uint16_t DriveCount = 0;
  std::array<uint8_t, kDriveListSize> DriveLetterList{};
  uint16_t CurrentDrive = 0;
  void ClearDriveLists();
  bool InitMscdex();
  void SendDeviceRequest(realmode::FarAddress header);
  uint32_t GetDeviceHeaderAddress();
  bool GetDeviceStatus(uint32_t& status);
  void ReadDriveBytes(realmode::FarAddress buffer, uint8_t n);
  bool EjectDisc();
  bool LockDoor(bool lock);
  void LockDoorVerified(bool lock);

  // The maker's driver.
  std::string DriverVersion;
  DriverStatusBlock DriverStatus{};
  realmode::FarAddress XmsEntry{};
  uint16_t XmsHandle = 0xFFFF;
  uint16_t AccelBufferSegment = 0;
  void InitDriverBuffers();
  bool FindDriverDrive();
  // Each false when the request went to no drive of the maker's driver, or the driver refused
  // it or left it unanswered; then nothing of the block is read (`DriverStatus` reads all zero).
  bool QueryAccelStatus();
  bool StartAccelRequest();
  bool StopAccelRequest();
  bool GetMonaural();
  void SetMonaural(bool on);

  // Command line.
  bool DriveLetterGiven = false;
  void ParseCommandLine();
  void RunCommand(int code);
  void ShowHelp();
  void ShowDriverStatus();

  // Acceleration.
  uint16_t UpperBlockSegment = 0;
  bool AccelerationActive();
  uint16_t AllocUpperMemory(uint16_t paragraphs);
  bool DetectXms();
  bool AllocateXms();
  // True when an XMS block was allocated (and the start request sent).
  bool StartAcceleration();
  void FreeEnvironment();
  void SetBlockOwner(uint16_t segment, bool takeBack);
  // True when acceleration was active and the driver's stop reply named the buffer block that
  // DOS's chain shows held and the XMS driver's own entry: the XMS block is then freed and the
  // buffer taken back. A reply that fails the check is left alone: nothing written, nothing called.
  bool DisableAcceleration();
  // Whether the block at `segment` is in DOS's chain with the buffer's size and an owner that is
  // neither free nor DOS.
  bool IsHeldBufferBlock(uint16_t segment);
  // Whether the current drive answers with the maker's identification (checked once a drive).
  bool CurrentDriveIsMakers();

 private:
  // A standard request built in records on the stack: header and control block cleared, then
  // filled; returns true when it ended done and without the error bit.
  bool StandardRequest(uint8_t command, realmode::FarAddress block, uint16_t length);
  bool WaitDone(realmode::FarAddress header);
  uint32_t BiosTicks();
  // Reads the current drive's drive bytes: true when they carry the maker's identification.
  bool ReadIdentification(std::string* version);
  // A vendor request in the heap blocks, its block (of the sub-function's size) cleared whole
  // first; the answer, or nullopt when the request was refused, unanswered, or not sent because
  // the current drive is no drive of the maker's.
  std::optional<std::span<uint8_t>> VendorRequest(uint8_t sub_function, std::span<const uint8_t> sent);
  std::optional<realmode::FarAddress> XmsDriverEntry();
  void FreeTakenBackBlock();
  void FreeBlock(uint16_t segment);
  void StartAccelerationCommand();
  void Print(std::string_view line) { program_.WriteLine(line); }
  void Exit(uint8_t code, std::optional<uint16_t> resident_paragraphs = std::nullopt);
  realmode::Regs Int21(realmode::Regs r);
  realmode::Regs Int2F(realmode::Regs r);
  realmode::Regs CallXms(uint8_t function, uint16_t dx);

  dos::Program& program_;
  realmode::FarAddress header_block_{};
  realmode::FarAddress control_buffer_{};
  // The drive last checked for the maker's identification, and the outcome.
  std::optional<uint16_t> maker_drive_checked_;
  bool maker_drive_ok_ = false;
  // The buffer block that a stop of this run took back (0: none).
  uint16_t taken_back_segment_ = 0;
};

}  // namespace vandrel
