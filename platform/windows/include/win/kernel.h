// KERNEL: conventional-memory blocks for protected-mode programs (GlobalDosAlloc,
// GlobalDosFree), selectors, and the selector constants that KERNEL exports for fixed
// real-mode areas.
#pragma once

#include "win/types.h"

namespace win {

// Allocates a block of conventional memory. The result's high word is the block's real-mode
// paragraph segment, its low word a protected-mode selector for it; 0 when no block is free.
DWORD GlobalDosAlloc(DWORD bytes);
// Frees the block of the selector: 0 on success, the selector itself on failure.
UINT GlobalDosFree(UINT selector);

// A far pointer selector:offset as the program dereferences it (null for selector 0).
void* MAKELP(WORD selector, WORD offset);

// Selectors that KERNEL exports for the fixed real-mode segments, and the huge-pointer
// selector increment; their values are given to the program when it is loaded.
extern const WORD Selector0000H;
extern const WORD Selector0040H;
extern const WORD SelectorA000H;
extern const WORD SelectorB000H;
extern const WORD SelectorB800H;
extern const WORD SelectorC000H;
extern const WORD SelectorD000H;
extern const WORD SelectorE000H;
extern const WORD SelectorF000H;
extern const WORD SelectorAHIncr;

}  // namespace win
