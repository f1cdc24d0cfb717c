// The simulated real-mode PC: conventional memory, the software-interrupt chains and the
// real-mode far entry points to which the other stand-ins (DOS, the CD-ROM extensions, the
// device drivers, XMS, ASPI) attach, and the DPMI host's switches for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "realmode/dpmi.h"
#include "realmode/memory.h"

namespace realmode {

using Regs = dpmi::RealModeCallStructure;

// Register helpers for the 16-bit halves the real-mode services use.
inline uint16_t Ax(const Regs& r) { return static_cast<uint16_t>(r.eax); }
inline uint16_t Bx(const Regs& r) { return static_cast<uint16_t>(r.ebx); }
inline uint16_t Cx(const Regs& r) { return static_cast<uint16_t>(r.ecx); }
inline uint16_t Dx(const Regs& r) { return static_cast<uint16_t>(r.edx); }
inline uint16_t Di(const Regs& r) { return static_cast<uint16_t>(r.edi); }
inline uint16_t Si(const Regs& r) { return static_cast<uint16_t>(r.esi); }
inline uint8_t Ah(const Regs& r) { return static_cast<uint8_t>(r.eax >> 8); }
inline uint8_t Al(const Regs& r) { return static_cast<uint8_t>(r.eax); }
inline uint8_t Bl(const Regs& r) { return static_cast<uint8_t>(r.ebx); }
inline uint8_t Bh(const Regs& r) { return static_cast<uint8_t>(r.ebx >> 8); }
inline void SetLow16(uint32_t& reg, uint16_t v) { reg = (reg & 0xFFFF0000u) | v; }
inline void SetAx(Regs& r, uint16_t v) { SetLow16(r.eax, v); }
inline void SetBx(Regs& r, uint16_t v) { SetLow16(r.ebx, v); }
inline void SetCx(Regs& r, uint16_t v) { SetLow16(r.ecx, v); }
inline void SetDx(Regs& r, uint16_t v) { SetLow16(r.edx, v); }
inline void SetDi(Regs& r, uint16_t v) { SetLow16(r.edi, v); }
inline void SetAl(Regs& r, uint8_t v) { r.eax = (r.eax & 0xFFFFFF00u) | v; }
inline void SetAh(Regs& r, uint8_t v) { r.eax = (r.eax & 0xFFFF00FFu) | (uint32_t{v} << 8); }
inline bool Carry(const Regs& r) { return (r.flags & dpmi::kCarryFlag) != 0; }
inline void SetCarry(Regs& r, bool on) {
  r.flags = static_cast<uint16_t>(on ? (r.flags | dpmi::kCarryFlag) : (r.flags & ~dpmi::kCarryFlag));
}

// A software-interrupt handler. It returns true when it served the call and false to pass it on
// to the handler hooked before it, as a chained interrupt vector does. A call that no handler
// serves returns with the registers unchanged.
//
// Interrupts are dispatched through the vector table at 0000:0000. At power-on each vector
// holds the address of its own stub in the BIOS area, which runs the handlers hooked here; a
// vector that a program points elsewhere (int 21h AH=25h) is called there: at a far entry, its
// procedure runs; at memory that holds no code that runs, the program crashes (CpuCrash).
using InterruptHandler = std::function<bool(Regs&)>;
// A real-mode far procedure (an entry point such as the XMS driver's or the ASPI manager's).
// It runs with the caller's registers; SS:SP points at the far return address, and the words
// that the caller pushed before the call follow it.
using FarProcedure = std::function<void(Regs&)>;

// Memory map of the simulated PC.
inline constexpr uint16_t kSystemAreaSegment = 0x0070;  // DOS kernel, drivers, stand-in data
inline constexpr uint16_t kSystemAreaEndSegment = 0x1000;
inline constexpr uint16_t kFreeLowSegment = 0x1000;     // first paragraph given to programs
inline constexpr uint16_t kFreeLowEndSegment = 0xA000;  // end of conventional memory
inline constexpr uint16_t kFarEntrySegment = 0xF000;    // BIOS area: far-entry stubs

// Entry points of the resident services that programs keep between runs (a driver keeps the
// XMS entry that a program handed it). Each has an address of its own below the entries that
// AddFarEntry hands out, so that it stays where it is for the life of a boot, whatever else is
// loaded or left out.
inline constexpr FarAddress kXmsEntryPoint{0x0100, kFarEntrySegment};
inline constexpr FarAddress kAspiEntryPoint{0x0110, kFarEntrySegment};
// Interrupt vector v points at power-on to kVectorStubs + 4 * v.
inline constexpr FarAddress kVectorStubs{0x0200, kFarEntrySegment};

// The BIOS clock (int 1Ah AH=00h): ticks since midnight, 1193180 / 65536 a second, counting
// from 0 again after 1800B0h ticks.
inline constexpr uint32_t kBiosTicksPerDay = 0x1800B0;
uint32_t BiosTicks(int64_t milliseconds);

// What the CPU does with a far call into something that is not code it can run: the running
// program crashes. `Report()` names the call's target and where execution stopped, the way an
// emulator reports such a crash.
class CpuCrash : public std::runtime_error {
 public:
  CpuCrash(FarAddress target, FarAddress stopped_at, uint8_t opcode);
  // A crash with its own report (a far call whose stack the program does not own).
  CpuCrash(FarAddress target, FarAddress stopped_at, const std::string& report);
  FarAddress target() const { return target_; }
  FarAddress stopped_at() const { return stopped_at_; }

 private:
  FarAddress target_;
  FarAddress stopped_at_;
};

class Pc {
 public:
  Pc();

  Memory& memory() { return memory_; }
  // Tells PCs apart, also one made where an earlier one lay in memory.
  uint64_t serial() const { return serial_; }

  // Software interrupts.
  int HookInterrupt(uint8_t vector, InterruptHandler handler);
  void UnhookInterrupt(int id);
  void Interrupt(uint8_t vector, Regs& regs);

  // Real-mode far procedures. A new entry gets its own address in the BIOS area; that address
  // holds a far return so that real-mode code could call it like any far procedure.
  FarAddress AddFarEntry(FarProcedure procedure);
  // An entry at a fixed address (one of the k...EntryPoint constants); placing it again replaces
  // the procedure. RemoveFarEntry leaves the address holding no code.
  void PlaceFarEntry(FarAddress at, FarProcedure procedure);
  void RemoveFarEntry(FarAddress at);
  // Runs real-mode code from CS:IP until it returns far to the caller: a registered entry is
  // called directly; other code is executed by a small interpreter that knows the instructions
  // of call thunks (push, far call, add sp, far return). False when the code cannot be run.
  bool CallFar(Regs& regs);
  // The far call instruction of a running real-mode program: as CallFar, but a target that
  // cannot be run crashes the program (throws CpuCrash; the DOS loader ends the program), and
  // so does a call whose return address would be pushed outside memory that the program owns.
  void FarCall(Regs& regs);
  // Whether the running program owns `bytes` bytes from linear address `linear`, for the stack
  // of FarCall; set by DOS while it is installed. Without it every stack is taken.
  std::function<bool(uint32_t linear, uint32_t bytes)> program_owns;

  // A paragraph-aligned block of the system area for a stand-in's own real-mode data (device
  // headers, the host's real-mode stack). Never freed; aborts when the area is exhausted.
  uint16_t ReserveSystemMemory(uint32_t bytes);

  // DPMI host switches that tests use to make the host refuse a service.
  bool refuse_simulate_interrupt = false;  // int 31h 0300h
  bool refuse_call_far = false;            // int 31h 0301h

  // Every int 31h that reached the host: AX, BL and a copy of the call structure as received.
  struct DpmiCall {
    uint16_t ax;
    uint8_t bl;
    uint16_t cx;
    Regs received;
  };
  std::vector<DpmiCall> dpmi_log;

  // Where the host puts the real-mode stack when a call structure gives SS:SP = 0:0.
  FarAddress host_stack_top() const { return host_stack_top_; }

 private:
  struct Hook {
    int id;
    uint8_t vector;
    InterruptHandler handler;
  };
  uint64_t serial_;
  Memory memory_;
  std::vector<Hook> hooks_;  // in hooking order; the newest is tried first
  int next_hook_id_ = 1;
  std::map<uint32_t, FarProcedure> far_entries_;
  uint16_t next_far_entry_offset_ = 0x1000;
  uint16_t next_system_segment_ = kSystemAreaSegment;
  FarAddress host_stack_top_{};
};

// The process's PC. Tests start each case from a fresh one with ResetPc().
Pc& ThePc();
void ResetPc();

}  // namespace realmode
