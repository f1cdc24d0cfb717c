// Calls into the protected-mode API entry points of Windows' virtual devices.
//
// A program gets such an entry from int 2Fh AX=1684h (BX = the device's identifier) and calls it
// far with its registers set. This host is flat, so the entry is modelled as a far entry of the
// PC: the call runs the registered procedure with the given registers, which return changed.
#pragma once

#include <cstdint>

#include "realmode/dpmi.h"

namespace win {

// Calls the entry (segment in the high word, offset in the low word) with `regs`; a zero SS:SP
// gets the host's stack for the call. False when nothing can be run at that address.
bool CallVxdEntry(uint32_t entry, dpmi::RealModeCallStructure& regs);

}  // namespace win
