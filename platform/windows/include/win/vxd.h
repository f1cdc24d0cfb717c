// Calls into the protected-mode API entry points of Windows' virtual devices.
//
// A program gets such an entry from int 2Fh AX=1684h (BX = the device's identifier) issued in
// protected mode and calls it far with its registers set; the call runs the device's procedure
// with the given registers, which return changed.
#pragma once

#include <cstdint>

#include "realmode/dpmi.h"

namespace win {

// Calls the entry (segment in the high word, offset in the low word) with `regs`; a zero SS:SP
// gets the host's stack for the call. False when nothing can be run at that address.
bool CallVxdEntry(uint32_t entry, dpmi::RealModeCallStructure& regs);

// Int 2Fh issued by a protected-mode Windows program. AX=1684h is Windows' own: ES:DI gets the
// device's protected-mode API entry, and stays as it was for a device that is not there. Other
// functions go on to the real-mode handlers.
void MultiplexInt(dpmi::RealModeCallStructure& regs);

}  // namespace win
