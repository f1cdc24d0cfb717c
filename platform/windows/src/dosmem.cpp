/*
 * Simulates GlobalDosAlloc and GlobalDosFree over a configured range of conventional-memory
 * paragraphs. Each allocation takes a first-fit segment and a fresh selector, and its paragraphs
 * are filled with the configured junk byte. MAKELP turns a selector and offset into a host pointer
 * into the simulated PC's memory, through either an allocated block or a table of fixed selectors.
 * A failed allocation leaves a note, and the control functions reset the settings and count calls.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "realmode/notes.h"
#include "realmode/pc.h"
#include "win/dosmem_control.h"
#include "win/kernel.h"

namespace win {

namespace {

struct Block {
  uint16_t segment;
  uint32_t paragraphs;
};

struct State {
  control::DosMemorySettings settings;
  std::map<uint16_t, Block> by_selector;  // allocated blocks
  uint16_t next_selector = 0x1007;        // LDT selectors, ring 3
  int allocations_seen = 0;
  int alloc_calls = 0;
  int free_calls = 0;
};

State& S() {
  static State state;
  return state;
}

// First fit over the configured paragraphs.
std::optional<uint16_t> FindFree(uint32_t paragraphs) {
  const auto& st = S();
  uint32_t candidate = st.settings.first_segment;
  std::vector<Block> blocks;
  for (const auto& [sel, b] : st.by_selector) blocks.push_back(b);
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.segment < b.segment; });
  for (const Block& b : blocks) {
    if (candidate + paragraphs <= b.segment) break;
    candidate = std::max<uint32_t>(candidate, uint32_t{b.segment} + b.paragraphs);
  }
  // end_segment is exclusive: the block must end at or before it.
  if (candidate + paragraphs > st.settings.end_segment) return std::nullopt;
  return static_cast<uint16_t>(candidate);
}

// The largest free run of paragraphs.
uint32_t LargestFree() {
  const auto& st = S();
  std::vector<Block> blocks;
  for (const auto& [sel, b] : st.by_selector) blocks.push_back(b);
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.segment < b.segment; });
  uint32_t at = st.settings.first_segment;
  uint32_t largest = 0;
  for (const Block& b : blocks) {
    // Measures the gaps between blocks and after the last block, each starting at the highest end
    // seen so far.
    if (b.segment > at) largest = std::max(largest, b.segment - at);
    at = std::max<uint32_t>(at, uint32_t{b.segment} + b.paragraphs);
  }
  if (st.settings.end_segment > at) largest = std::max(largest, st.settings.end_segment - at);
  return largest;
}

}  // namespace

// Selectors for fixed segments, which MAKELP maps through its table without bounds checks.
const WORD Selector0000H = 0x0000 + 0x0037;
const WORD Selector0040H = 0x0040 + 0x0007;
const WORD SelectorA000H = 0x00A7;
const WORD SelectorB000H = 0x00AF;
const WORD SelectorB800H = 0x00B7;
const WORD SelectorC000H = 0x00C7;
const WORD SelectorD000H = 0x00D7;
const WORD SelectorE000H = 0x00E7;
const WORD SelectorF000H = 0x00F7;
const WORD SelectorAHIncr = 0x0008;

DWORD GlobalDosAlloc(DWORD bytes) {
  State& st = S();
  ++st.alloc_calls;
  ++st.allocations_seen;
  // Counted before the size check, so the Nth call fails even when its size is invalid.
  if (st.settings.fail_allocation_number && *st.settings.fail_allocation_number == st.allocations_seen) {
    realmode::Note("GlobalDosAlloc of " + std::to_string(bytes) + " bytes failed: conventional memory refused it");
    return 0;
  }
  if (bytes == 0 || bytes > 0xFFFF0) return 0;
  // Rounds up to whole paragraphs: 100 bytes become 7 paragraphs, or 112 bytes.
  uint32_t paragraphs = (bytes + 15) / 16;
  auto segment = FindFree(paragraphs);
  if (!segment) {
    realmode::Note("GlobalDosAlloc of " + std::to_string(bytes) +
                   " bytes failed: the largest free block of "
                   "conventional memory below 640 KB holds " +
                   std::to_string(LargestFree() * 16) + " bytes");
    return 0;
  }
  uint16_t selector = st.next_selector;
  // Selectors step by 8 from 0x1007, keeping its low three bits; freed selectors are not reused.
  st.next_selector = static_cast<uint16_t>(st.next_selector + 8);
  st.by_selector[selector] = Block{*segment, paragraphs};
  auto span = realmode::ThePc().memory().Span(realmode::FarAddress{0, *segment}, paragraphs * 16);
  std::fill(span.begin(), span.end(), st.settings.junk);
  // The selector is the low word and the real-mode segment the high word.
  return MAKELONG(selector, *segment);
}

UINT GlobalDosFree(UINT selector) {
  State& st = S();
  ++st.free_calls;
  // Returns 0 on success and returns the selector unchanged when it is unknown; the memory is left
  // as it was.
  return st.by_selector.erase(selector) == 1 ? 0 : selector;
}

void* MAKELP(WORD selector, WORD offset) {
  if (selector == 0) return nullptr;
  auto& memory = realmode::ThePc().memory();
  auto it = S().by_selector.find(selector);
  if (it != S().by_selector.end()) {
    // An offset must lie within the block: a 7-paragraph block accepts offsets 0 to 111.
    if (offset >= it->second.paragraphs * 16) return nullptr;
    return memory.Pointer(realmode::FarAddress{offset, it->second.segment});
  }
  static const std::map<uint16_t, uint16_t> fixed = {
      {Selector0000H, 0x0000}, {Selector0040H, 0x0040}, {SelectorA000H, 0xA000},
      {SelectorB000H, 0xB000}, {SelectorB800H, 0xB800}, {SelectorC000H, 0xC000},
      {SelectorD000H, 0xD000}, {SelectorE000H, 0xE000}, {SelectorF000H, 0xF000}};
  auto f = fixed.find(selector);
  if (f != fixed.end()) return memory.Pointer(realmode::FarAddress{offset, f->second});
  return nullptr;
}

namespace control {

void ResetDosMemory(const DosMemorySettings& settings) {
  // Also clears the blocks and counters and restarts selector numbering at 0x1007.
  S() = State{};
  S().settings = settings;
}
DosMemorySettings& DosMemory() { return S().settings; }
int AllocatedBlockCount() { return static_cast<int>(S().by_selector.size()); }
int GlobalDosAllocCalls() { return S().alloc_calls; }
int GlobalDosFreeCalls() { return S().free_calls; }

}  // namespace control
}  // namespace win
