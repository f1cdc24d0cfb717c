// The DPMI host's int 31h: real-mode interrupts and far calls on the simulated PC.
#include "realmode/dpmi.h"

#include <cstring>

#include "realmode/bounded_log.h"
#include "realmode/pc.h"

namespace dpmi {

namespace {

// The host supplies a real-mode stack when the structure's SS:SP is 0:0.
void SupplyStack(RealModeCallStructure& regs, realmode::Pc& pc) {
  if (regs.ss == 0 && regs.sp == 0) {
    regs.ss = pc.host_stack_top().segment;
    regs.sp = pc.host_stack_top().offset;
  }
}

}  // namespace

void Int31(Registers& regs) {
  realmode::Pc& pc = realmode::ThePc();
  regs.carry = false;
  if (regs.ax != 0x0300 && regs.ax != 0x0301) {
    regs.carry = true;
    regs.ax = kErrorUnsupportedFunction;
    return;
  }
  if (regs.es_di == nullptr) {
    regs.carry = true;
    regs.ax = kErrorInvalidValue;
    return;
  }
  RealModeCallStructure call;
  std::memcpy(&call, regs.es_di, sizeof call);
  realmode::AppendToLog(pc.dpmi_log, realmode::Pc::DpmiCall{regs.ax, static_cast<uint8_t>(regs.bx), regs.cx, call});
  if (regs.cx != 0) {  // no stack words are copied by the programs; refuse what is not modelled
    regs.carry = true;
    regs.ax = kErrorInvalidValue;
    return;
  }

  bool caller_stack = call.ss != 0 || call.sp != 0;
  uint16_t ss = call.ss, sp = call.sp;
  SupplyStack(call, pc);
  if (regs.ax == 0x0300) {
    if (pc.refuse_simulate_interrupt) {
      regs.carry = true;
      regs.ax = kErrorUnavailable;
      return;
    }
    pc.Interrupt(static_cast<uint8_t>(regs.bx), call);
  } else {
    if (pc.refuse_call_far || !pc.CallFar(call)) {
      regs.carry = true;
      regs.ax = kErrorUnavailable;
      return;
    }
  }
  if (!caller_stack) {  // the host's own stack is not reported back
    call.ss = ss;
    call.sp = sp;
  }
  std::memcpy(regs.es_di, &call, sizeof call);
}

}  // namespace dpmi
