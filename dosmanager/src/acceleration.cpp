// Starting and stopping acceleration: the buffer in upper memory or the program's own resident
// memory, and the XMS block, handed to the maker's driver and taken back.
#include <cstring>

#include "dos/loader.h"
#include "dosmanager/vandrel.h"
#include "realmode/pc.h"

namespace vandrel {

using realmode::FarAddress;
using realmode::Regs;

namespace {

constexpr uint16_t kStrategyBestFitUpperOnly = 0x0041;
constexpr uint16_t kMcbType = 0;
constexpr uint16_t kMcbOwner = 1;
constexpr uint16_t kMcbSize = 3;
constexpr uint16_t kMcbName = 8;
constexpr uint16_t kOwnerFree = 0x0000;
constexpr uint16_t kOwnerDos = 0x0008;
constexpr char kBlockName[5] = {'V', 'A', 'N', 'D', '\0'};
// No chain of a megabyte has more blocks than it has paragraphs; a longer walk is a loop.
constexpr int kMaxChainBlocks = 0x10000;

realmode::Memory& Memory() { return realmode::ThePc().memory(); }

uint32_t McbOf(uint16_t segment) { return uint32_t{static_cast<uint16_t>(segment - 1)} << 4; }

}  // namespace

bool DosManager::AccelerationActive() {
  QueryAccelStatus();
  return DriverStatus.acceleration_active == 1;
}

uint16_t DosManager::AllocUpperMemory(uint16_t paragraphs) {
  Regs r{};
  r.eax = 0x5803;
  r.ebx = 1;
  if (realmode::Carry(Int21(r))) return 0;
  r = Regs{};
  r.eax = 0x5800;
  uint16_t kept = realmode::Ax(Int21(r));
  r = Regs{};
  r.eax = 0x5801;
  r.ebx = kStrategyBestFitUpperOnly;
  Int21(r);
  r = Regs{};
  r.eax = 0x4800;
  r.ebx = paragraphs;
  Regs allocated = Int21(r);
  uint16_t segment = realmode::Carry(allocated) ? 0 : realmode::Ax(allocated);
  r = Regs{};
  r.eax = 0x5801;
  r.ebx = kept;
  Int21(r);
  r = Regs{};
  r.eax = 0x5803;
  r.ebx = 0;
  Int21(r);
  return segment;
}

std::optional<FarAddress> DosManager::XmsDriverEntry() {
  Regs r{};
  r.eax = 0x4300;
  if (realmode::Al(Int2F(r)) != 0x80) return std::nullopt;
  r = Regs{};
  r.eax = 0x4310;
  r = Int2F(r);
  return FarAddress{realmode::Bx(r), r.es};
}

bool DosManager::DetectXms() {
  std::optional<FarAddress> entry = XmsDriverEntry();
  if (!entry) return false;
  XmsEntry = *entry;
  return true;
}

Regs DosManager::CallXms(uint8_t function, uint16_t dx) {
  Regs r{};
  realmode::SetAh(r, function);
  r.edx = dx;
  r.cs = XmsEntry.segment;
  r.ip = XmsEntry.offset;
  FarAddress stack = program_.StackPointer();
  r.ss = stack.segment;
  r.sp = stack.offset;
  realmode::ThePc().FarCall(r);
  return r;
}

bool DosManager::AllocateXms() {
  Regs r = CallXms(0x09, kAccelXmsKb);
  if (realmode::Ax(r) != 1) return false;
  XmsHandle = realmode::Dx(r);
  return true;
}

bool DosManager::StartAcceleration() {
  if (!DetectXms()) {
    Print("XMS manager required for acceleration.");
    return false;
  }
  if (!AllocateXms()) {
    Print("64k of free XMS is required for acceleration.");
    return false;
  }
  AccelBufferSegment = UpperBlockSegment != 0 ? UpperBlockSegment : program_.psp();
  StartAccelRequest();
  return true;
}

void DosManager::StartAccelerationCommand() {
  if (AccelerationActive()) {
    Print("Acceleration is already active.");
    return;
  }
  // A buffer that a /D of this run took back goes back to DOS now: the run may stay resident,
  // and the block would stay with it, or hold the upper memory that this start needs.
  FreeTakenBackBlock();
  UpperBlockSegment = AllocUpperMemory(kAccelBufferParagraphs);
  bool xms_allocated = StartAcceleration();
  if (!AccelerationActive()) {
    // The driver did not take the XMS block: it goes back to the XMS driver.
    if (xms_allocated) CallXms(0x0A, XmsHandle);
    // The upper block goes back to DOS now, not at the program's end: a later start of this run
    // may stay resident, and would keep it for a program that no longer runs.
    if (UpperBlockSegment != 0) FreeBlock(UpperBlockSegment);
    UpperBlockSegment = 0;
    Print("Error initializing CD-ROM acceleration.");
    return;
  }
  if (UpperBlockSegment != 0) {
    Print("Acceleration has been started in high memory.");
    SetBlockOwner(UpperBlockSegment, false);
    Exit(0);
  } else {
    Print("Acceleration has been started in low memory.");
    FreeEnvironment();
    Exit(0, kAccelBufferParagraphs);
  }
}

void DosManager::FreeEnvironment() {
  Regs r{};
  r.eax = 0x4900;
  r.es = Memory().Word((uint32_t{program_.psp()} << 4) + dos::kPspEnvironment);
  Int21(r);
}

void DosManager::FreeBlock(uint16_t segment) {
  Regs r{};
  r.eax = 0x4900;
  r.es = segment;
  Int21(r);
}

void DosManager::FreeTakenBackBlock() {
  if (taken_back_segment_ == 0) return;
  FreeBlock(taken_back_segment_);
  taken_back_segment_ = 0;
}

void DosManager::SetBlockOwner(uint16_t segment, bool takeBack) {
  if (segment == 0) return;
  uint32_t mcb = McbOf(segment);
  // A block given to the driver owns itself, as a driver loaded into memory of its own: DOS
  // neither frees it with a program nor counts it as free.
  uint16_t given_away = segment != program_.psp() ? segment : kOwnerDos;
  Memory().SetWord(mcb + kMcbOwner, takeBack ? program_.psp() : given_away);
  std::memcpy(Memory().Span(mcb + kMcbName, sizeof(kBlockName)).data(), kBlockName, sizeof(kBlockName));
}

bool DosManager::IsHeldBufferBlock(uint16_t segment) {
  if (segment == 0) return false;
  // DOS's chain from its first block (the word in front of the list of lists), with the upper
  // blocks linked in for the walk and the link put back as it was afterwards.
  Regs r{};
  r.eax = 0x5200;
  r = Int21(r);
  uint16_t mcb = Memory().Word(FarAddress{static_cast<uint16_t>(realmode::Bx(r) - 2), r.es}.Linear());
  r = Regs{};
  r.eax = 0x5802;
  Regs link = Int21(r);
  bool relink = !realmode::Carry(link);
  r = Regs{};
  r.eax = 0x5803;
  r.ebx = 1;
  Int21(r);

  bool held = false;
  for (int blocks = 0; blocks < kMaxChainBlocks; ++blocks) {
    uint32_t at = uint32_t{mcb} << 4;
    uint8_t type = Memory().Byte(at + kMcbType);
    if (type != 'M' && type != 'Z') break;
    uint16_t size = Memory().Word(at + kMcbSize);
    if (mcb + 1 == segment) {
      uint16_t owner = Memory().Word(at + kMcbOwner);
      held = size == kAccelBufferParagraphs && owner != kOwnerFree && owner != kOwnerDos;
      break;
    }
    uint32_t next = uint32_t{mcb} + size + 1;
    if (type == 'Z' || next >= 0x10000) break;
    mcb = static_cast<uint16_t>(next);
  }

  if (relink) {
    r = Regs{};
    r.eax = 0x5803;
    r.ebx = realmode::Al(link);
    Int21(r);
  }
  return held;
}

bool DosManager::DisableAcceleration() {
  if (!AccelerationActive()) return false;
  if (!StopAccelRequest()) return false;
  // The reply is the driver's word only: the block must be one that DOS's chain shows as the
  // held buffer, and the entry the XMS driver's own, before anything is written or called.
  std::optional<FarAddress> xms = XmsDriverEntry();
  if (!xms || *xms != XmsEntry || !IsHeldBufferBlock(AccelBufferSegment)) return false;
  CallXms(0x0A, XmsHandle);
  SetBlockOwner(AccelBufferSegment, true);
  taken_back_segment_ = AccelBufferSegment;
  return true;
}

}  // namespace vandrel
