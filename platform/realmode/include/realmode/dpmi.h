// The DPMI host as a protected-mode Windows program sees it: interrupt 31h, of which the
// programs use function 0300h (simulate real-mode interrupt) and 0301h (call real-mode far
// procedure with far return frame).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dpmi {

// The real-mode call structure that DPMI hosts take, 50 bytes, little-endian.
#pragma pack(push, 1)
struct RealModeCallStructure {
  uint32_t edi;
  uint32_t esi;
  uint32_t ebp;
  uint32_t reserved;
  uint32_t ebx;
  uint32_t edx;
  uint32_t ecx;
  uint32_t eax;
  uint16_t flags;
  uint16_t es;
  uint16_t ds;
  uint16_t fs;
  uint16_t gs;
  uint16_t ip;
  uint16_t cs;
  uint16_t sp;
  uint16_t ss;
};
#pragma pack(pop)
static_assert(sizeof(RealModeCallStructure) == 50);
static_assert(offsetof(RealModeCallStructure, edi) == 0x00);
static_assert(offsetof(RealModeCallStructure, esi) == 0x04);
static_assert(offsetof(RealModeCallStructure, ebp) == 0x08);
static_assert(offsetof(RealModeCallStructure, reserved) == 0x0C);
static_assert(offsetof(RealModeCallStructure, ebx) == 0x10);
static_assert(offsetof(RealModeCallStructure, edx) == 0x14);
static_assert(offsetof(RealModeCallStructure, ecx) == 0x18);
static_assert(offsetof(RealModeCallStructure, eax) == 0x1C);
static_assert(offsetof(RealModeCallStructure, flags) == 0x20);
static_assert(offsetof(RealModeCallStructure, es) == 0x22);
static_assert(offsetof(RealModeCallStructure, ds) == 0x24);
static_assert(offsetof(RealModeCallStructure, fs) == 0x26);
static_assert(offsetof(RealModeCallStructure, gs) == 0x28);
static_assert(offsetof(RealModeCallStructure, ip) == 0x2A);
static_assert(offsetof(RealModeCallStructure, cs) == 0x2C);
static_assert(offsetof(RealModeCallStructure, sp) == 0x2E);
static_assert(offsetof(RealModeCallStructure, ss) == 0x30);

inline constexpr uint16_t kCarryFlag = 0x0001;

// The protected-mode registers of an int 31h call. ES:DI is a protected-mode pointer, which in
// this flat host is a plain pointer to the caller's real-mode call structure.
struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  void* es_di = nullptr;
  bool carry = false;
};

// Issues int 31h. On failure the host sets carry and puts a DPMI error code into AX.
void Int31(Registers& regs);

inline constexpr uint16_t kErrorUnsupportedFunction = 0x8001;
inline constexpr uint16_t kErrorInvalidValue = 0x8021;
inline constexpr uint16_t kErrorUnavailable = 0x8010;

}  // namespace dpmi
