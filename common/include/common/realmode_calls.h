// Crossing from the protected-mode Windows programs into real-mode DOS software: the DPMI
// real-mode register record, the simulated real-mode interrupt, and conventional-memory blocks.
#pragma once

#include <array>
#include <cstdint>

#include "realmode/dpmi.h"

namespace common {

// The DPMI real-mode call structure (50 bytes); always cleared whole before use.
using RealModeRegs = dpmi::RealModeCallStructure;

// Simulates a real-mode interrupt through DPMI (int 31h, 0300h); true when the host carried it out.
bool RealModeInt(uint8_t interrupt_number, RealModeRegs& regs);

// A block of conventional memory: GlobalDosAlloc's handle (selector in the low word, paragraph
// segment in the high word; 0 = not allocated), the real-mode far pointer segment:0 and the
// protected-mode pointer through which the program reads and writes it.
struct DosBlock {
  uint32_t handle = 0;
  uint32_t real_mode_address = 0;
  uint8_t* protected_pointer = nullptr;

  bool allocated() const { return handle != 0; }
  uint16_t selector() const { return static_cast<uint16_t>(handle & 0xFFFF); }
  uint16_t segment() const { return static_cast<uint16_t>(real_mode_address >> 16); }
};

// Allocates `size` bytes; a failure leaves the block unallocated (handle 0, null pointers).
void DosBlockAlloc(uint32_t size, DosBlock& block);
// Frees an allocated block and marks it unallocated, so that nothing uses freed memory later.
// Returns GlobalDosFree's result (0 on success), or 0 when the block was not allocated.
uint16_t DosBlockFree(DosBlock& block);

// Selectors of the fixed real-mode segments 0000h, 0040h, A000h, B000h, B800h, C000h, D000h,
// E000h and F000h, then the huge-pointer selector increment, as KERNEL supplies them.
inline constexpr int kRealSegmentSelectorCount = 9;
extern std::array<uint16_t, kRealSegmentSelectorCount> RealSegmentSelectors;
extern uint16_t SelectorIncrement;
void ResetRealSelectorGlobals();  // the two above as at the program's load: all 0
void InitRealSelectors();

}  // namespace common
