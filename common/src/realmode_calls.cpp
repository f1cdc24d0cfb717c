/*
 * Wraps the DPMI and DOS-memory services the drive layer uses. It issues real-mode interrupts
 * through DPMI function 0300h, allocates and frees conventional-memory blocks that carry both a
 * protected-mode pointer and a real-mode address, and fills a table of fixed selectors for the low
 * real-mode segments.
 */
#include "common/realmode_calls.h"

#include "win/kernel.h"

namespace common {

std::array<uint16_t, kRealSegmentSelectorCount> RealSegmentSelectors{};
uint16_t SelectorIncrement = 0;

void ResetRealSelectorGlobals() {
  RealSegmentSelectors.fill(0);
  SelectorIncrement = 0;
}

// Returns false when DPMI sets carry; otherwise regs holds the registers as the real-mode handler
// left them.
bool RealModeInt(uint8_t interrupt_number, RealModeRegs& regs) {
  dpmi::Registers r;
  r.ax = 0x0300;
  r.bx = interrupt_number;  // BL = interrupt, BH = 0: no flags
  r.cx = 0;                 // no words copied from the protected-mode stack
  r.es_di = &regs;
  dpmi::Int31(r);
  return !r.carry;
}

void DosBlockAlloc(uint32_t size, DosBlock& block) {
  block.handle = win::GlobalDosAlloc(size);
  // GlobalDosAlloc gives the real-mode segment in the high word and the selector in the low word.
  // Masking keeps segment:0000 as a far address. A failed call returns 0 and leaves all three
  // fields zero.
  block.real_mode_address = block.handle & 0xFFFF0000u;
  block.protected_pointer =
      block.handle == 0 ? nullptr : static_cast<uint8_t*>(win::MAKELP(win::LOWORD(block.handle), 0));
}

uint16_t DosBlockFree(DosBlock& block) {
  // An unallocated block returns 0 without calling GlobalDosFree, so a second free does nothing.
  if (block.handle == 0) return 0;
  uint16_t result = win::GlobalDosFree(win::LOWORD(block.handle));
  block = DosBlock{};
  return result;
}

void InitRealSelectors() {
  RealSegmentSelectors = {win::Selector0000H, win::Selector0040H, win::SelectorA000H,
                          win::SelectorB000H, win::SelectorB800H, win::SelectorC000H,
                          win::SelectorD000H, win::SelectorE000H, win::SelectorF000H};
  SelectorIncrement = win::SelectorAHIncr;
}

}  // namespace common
