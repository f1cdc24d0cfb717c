// Test and machine controls of the stand-in for KERNEL's conventional-memory services.
#pragma once

#include <cstdint>
#include <optional>

#include "win/types.h"

namespace win::control {

struct DosMemorySettings {
  // The paragraphs from which GlobalDosAlloc hands out blocks.
  uint16_t first_segment = 0x1000;
  uint16_t end_segment = 0xA000;
  // When set, the n-th following GlobalDosAlloc (counted from 1) fails, as if memory ran out.
  std::optional<int> fail_allocation_number;
  // Byte that fills every new block, so that code which forgets to clear one sees junk.
  uint8_t junk = 0xA5;
};

// Starts afresh: all blocks and selectors freed, the given settings in force.
void ResetDosMemory(const DosMemorySettings& settings = {});
DosMemorySettings& DosMemory();

// How many blocks are allocated now, and how many GlobalDosAlloc / GlobalDosFree calls were made.
int AllocatedBlockCount();
int GlobalDosAllocCalls();
int GlobalDosFreeCalls();

}  // namespace win::control
