// Starting and stopping acceleration: the buffer in upper memory or the program's own resident
// memory, and the XMS block, handed to the maker's driver and taken back.
#include <cstring>

#include "dos/loader.h"
#include "dosmanager/vandrel.h"
#include "realmode/pc.h"

namespace vandrel {

using realmode::Regs;

namespace {

constexpr uint16_t kStrategyBestFitUpperOnly = 0x0041;
constexpr uint16_t kMcbOwner = 1;
constexpr uint16_t kMcbName = 8;
constexpr char kBlockName[5] = {'V', 'A', 'N', 'D', '\0'};
// DOS's own owner, for the one case in which a block's own segment cannot serve as its owner.
constexpr uint16_t kSystemOwner = 0x0008;

realmode::Memory& Memory() { return realmode::ThePc().memory(); }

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

bool DosManager::DetectXms() {
  Regs r{};
  r.eax = 0x4300;
  if (realmode::Al(Int2F(r)) != 0x80) return false;
  r = Regs{};
  r.eax = 0x4310;
  r = Int2F(r);
  XmsEntry = realmode::FarAddress{realmode::Bx(r), r.es};
  return true;
}

Regs DosManager::CallXms(uint8_t function, uint16_t dx) {
  Regs r{};
  realmode::SetAh(r, function);
  r.edx = dx;
  r.cs = XmsEntry.segment;
  r.ip = XmsEntry.offset;
  realmode::FarAddress stack = program_.StackPointer();
  r.ss = stack.segment;
  r.sp = stack.offset;
  realmode::ThePc().CallFar(r);  // an entry that cannot be called leaves AX as it was: not 1
  return r;
}

bool DosManager::AllocateXms() {
  Regs r = CallXms(0x09, kAccelXmsKb);
  if (realmode::Ax(r) != 1) return false;
  XmsHandle = realmode::Dx(r);
  return true;
}

void DosManager::StartAcceleration() {
  if (!DetectXms()) {
    Print("XMS manager required for acceleration.");
    return;
  }
  if (!AllocateXms()) {
    Print("64k of free XMS is required for acceleration.");
    return;
  }
  AccelBufferSegment = UpperBlockSegment != 0 ? UpperBlockSegment : program_.psp();
  StartAccelRequest();
}

void DosManager::StartAccelerationCommand() {
  if (AccelerationActive()) {
    Print("Acceleration is already active.");
    return;
  }
  UpperBlockSegment = AllocUpperMemory(kAccelBufferParagraphs);
  StartAcceleration();
  if (!AccelerationActive()) {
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

void DosManager::SetBlockOwner(uint16_t segment, bool takeBack) {
  if (segment == 0) return;
  uint32_t mcb = uint32_t{static_cast<uint16_t>(segment - 1)} << 4;
  // A block given to the driver owns itself, as a driver loaded into memory of its own: DOS
  // neither frees it with a program nor counts it as free.
  uint16_t given_away = segment != program_.psp() ? segment : kSystemOwner;
  Memory().SetWord(mcb + kMcbOwner, takeBack ? program_.psp() : given_away);
  std::memcpy(Memory().Span(mcb + kMcbName, sizeof(kBlockName)).data(), kBlockName, sizeof(kBlockName));
}

void DosManager::DisableAcceleration() {
  if (!AccelerationActive()) return;
  StopAccelRequest();
  CallXms(0x0A, XmsHandle);
  SetBlockOwner(AccelBufferSegment, true);
}

}  // namespace vandrel
