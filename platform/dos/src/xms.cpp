// The XMS driver: extended-memory blocks by handle, and its far entry point.
#include <algorithm>
#include <numeric>

#include "dos/services.h"
#include "realmode/bounded_log.h"

namespace dos {

// Adds up the KB held by every handle and subtracts that from the total, returning 0 instead of
// wrapping when the sum reaches or passes it. For example, a total of 1024 with handles of 300 and
// 800 gives used 1100, so the result is 0.
uint32_t XmsDriver::free_kb() const {
  uint32_t used = std::accumulate(handles_.begin(), handles_.end(), uint32_t{0},
                                  [](uint32_t sum, const auto& h) { return sum + h.second; });
  return used >= total_kb_ ? 0 : total_kb_ - used;
}

// The size check comes before the handle search. A request of 0 KB always passes it and still
// takes a handle.
uint16_t XmsDriver::Allocate(uint16_t kb, uint8_t* error) {
  if (kb > free_kb()) {
    *error = kXmsAllAllocated;
    return 0;
  }
  // Handles count up from 1 and skip those in use, so a handle is never 0.
  uint16_t handle = 1;
  while (handles_.contains(handle)) {
    // The handle only wraps to 0 once all 65535 nonzero handles are in use. That 0 then stands for
    // failure.
    if (++handle == 0) {
      *error = kXmsNoHandles;
      return 0;
    }
  }
  handles_[handle] = kb;
  return handle;
}

bool XmsDriver::Free(uint16_t handle, uint8_t* error) {
  // erase reports how many entries it removed, so 0 means the handle was never allocated or was
  // already freed.
  if (handles_.erase(handle) == 0) {
    *error = kXmsInvalidHandle;
    return false;
  }
  return true;
}

void DosServices::XmsCall(realmode::Regs& r) {
  using namespace realmode;
  AppendToLog(xms_log, Ax(r));
  uint8_t error = 0;
  switch (Ah(r)) {
    case 0x00:  // version: XMS 3.0
      SetAx(r, 0x0300);
      SetBx(r, 0x0300);
      SetDx(r, 1);
      return;
    case 0x08: {  // query free extended memory
      uint32_t free = xms_->free_kb();
      // AX and DX get the same free total, capped at 0xFFFF; for example, 70000 KB free reports
      // 0xFFFF in both.
      SetAx(r, static_cast<uint16_t>(std::min<uint32_t>(free, 0xFFFF)));
      SetDx(r, static_cast<uint16_t>(std::min<uint32_t>(free, 0xFFFF)));
      SetBx(r, 0);
      return;
    }
    case 0x09: {
      uint16_t handle = xms_->Allocate(Dx(r), &error);
      SetAx(r, handle != 0 ? 1 : 0);
      SetDx(r, handle);
      // On failure only BL takes the error code, and BH keeps what the caller passed.
      if (handle == 0) SetLow16(r.ebx, static_cast<uint16_t>((Bx(r) & 0xFF00) | error));
      return;
    }
    case 0x0A: {
      bool ok = xms_->Free(Dx(r), &error);
      SetAx(r, ok ? 1 : 0);
      if (!ok) SetLow16(r.ebx, static_cast<uint16_t>((Bx(r) & 0xFF00) | error));
      return;
    }
    case 0x0E: {  // handle information: lock count 0, free handles, size in KB
      auto held = xms_->handles().find(Dx(r));
      if (held == xms_->handles().end()) {
        SetAx(r, 0);
        SetLow16(r.ebx, static_cast<uint16_t>((Bx(r) & 0xFF00) | kXmsInvalidHandle));
        return;
      }
      SetAx(r, 1);
      // BH ends up 0, the lock count, and BL holds 0xFF minus the handles in use, never below 0;
      // for example, 3 handles give 0x00FC.
      SetBx(r, static_cast<uint16_t>(0xFF - std::min<std::size_t>(xms_->handles().size(), 0xFF)));
      SetDx(r, held->second);
      return;
    }
    default:
      // Every function not handled above fails the same way, with AX 0 and BL set to the
      // not-implemented code.
      SetAx(r, 0);
      SetLow16(r.ebx, static_cast<uint16_t>((Bx(r) & 0xFF00) | kXmsNotImplemented));
      return;
  }
}

}  // namespace dos
