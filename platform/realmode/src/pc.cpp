/*
 * Models the PC around the real-mode programs: a 256-vector interrupt table whose vectors start
 * out pointing at iret stubs, host-side interrupt hooks, far entry points that run C++ procedures,
 * a bump allocator for the system area, and a small interpreter for far calls into real-mode code.
 * Pc::Interrupt follows the vector: at its stub it walks the hooks, elsewhere it needs a
 * registered far entry. CallFar and FarCall push a sentinel return frame and interpret until a
 * retf pops it; FarCall throws CpuCrash when that fails. ThePc holds one instance, which ResetPc
 * replaces.
 */
#include "realmode/pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "realmode/clock.h"

namespace realmode {

namespace {
// Size of the host stack that Int31 supplies when a caller passes SS:SP 0:0.
constexpr uint16_t kHostStackBytes = 1024;

// Each vector gets its own 4-byte slot after kVectorStubs, so vector 21h lands at
// kVectorStubs.offset + 84h. Interrupt compares a vector's table entry with this address to tell
// whether a program replaced it.
FarAddress VectorStub(uint8_t vector) {
  return FarAddress{static_cast<uint16_t>(kVectorStubs.offset + 4 * vector), kVectorStubs.segment};
}
// Bounds one Run loop so code that never reaches a retf ends as a failure instead of hanging. The
// depth limit bounds nested far calls.
constexpr int kMaxInterpretedInstructions = 10000;
constexpr int kMaxCallDepth = 16;
}  // namespace

namespace {

std::string CrashText(FarAddress target, FarAddress stopped_at, uint8_t opcode) {
  char text[160];
  std::snprintf(text, sizeof text,
                "CPU crash: far call to %04X:%04X, which holds no code that runs; execution stopped at %04X:%04X "
                "(byte %02Xh)",
                target.segment, target.offset, stopped_at.segment, stopped_at.offset, opcode);
  return text;
}

}  // namespace

CpuCrash::CpuCrash(FarAddress target, FarAddress stopped_at, uint8_t opcode)
    : std::runtime_error(CrashText(target, stopped_at, opcode)), target_(target), stopped_at_(stopped_at) {}

CpuCrash::CpuCrash(FarAddress target, FarAddress stopped_at, const std::string& report)
    : std::runtime_error(report), target_(target), stopped_at_(stopped_at) {}

// Multiplying before dividing keeps the fraction. 1000 ms gives 1193180000 / 65536 = 18206, then /
// 1000 = 18, and one hour gives 65543. The modulo restarts the count each day.
uint32_t BiosTicks(int64_t milliseconds) {
  // 1193180 / 65536 ticks a second, in whole ticks since the clock's start.
  auto ticks = static_cast<uint64_t>(milliseconds) * 1193180 / 65536 / 1000;
  return static_cast<uint32_t>(ticks % kBiosTicksPerDay);
}

// The counter is static, so it survives ResetPc and successive instances get serials 1, 2, 3 and
// so on.
Pc::Pc()
    : serial_([] {
        static uint64_t made = 0;
        return ++made;
      }()) {
  // Points every vector at its own iret stub. Hooks only run while a vector still points at its
  // stub.
  for (int vector = 0; vector < 256; ++vector) {
    const FarAddress stub = VectorStub(static_cast<uint8_t>(vector));
    memory_.SetByte(stub.Linear(), 0xCF);  // iret
    memory_.SetWord(static_cast<uint32_t>(vector) * 4, stub.offset);
    memory_.SetWord(static_cast<uint32_t>(vector) * 4 + 2, stub.segment);
  }
  uint16_t stack_segment = ReserveSystemMemory(kHostStackBytes);
  // SP starts at kHostStackBytes because a push decrements before writing, so the first word lands
  // at offset 1022.
  host_stack_top_ = FarAddress{kHostStackBytes, stack_segment};
  // The BIOS time-of-day service: the tick count in CX:DX, no midnight passed (AL = 0).
  HookInterrupt(0x1A, [](Regs& r) {
    // Only function 00h is served; returning false passes other functions on to older hooks.
    if (Ah(r) != 0x00) return false;
    uint32_t ticks = BiosTicks(NowMilliseconds());
    SetCx(r, static_cast<uint16_t>(ticks >> 16));
    SetDx(r, static_cast<uint16_t>(ticks));
    SetAl(r, 0);
    return true;
  });
}

int Pc::HookInterrupt(uint8_t vector, InterruptHandler handler) {
  // Ids only grow, so an id removed by UnhookInterrupt is not handed out again.
  int id = next_hook_id_++;
  hooks_.push_back(Hook{id, vector, std::move(handler)});
  return id;
}

void Pc::UnhookInterrupt(int id) {
  // An unknown id removes nothing.
  std::erase_if(hooks_, [id](const Hook& h) { return h.id == id; });
}

void Pc::Interrupt(uint8_t vector, Regs& regs) {
  const FarAddress target{memory_.Word(uint32_t{vector} * 4), memory_.Word(uint32_t{vector} * 4 + 2)};
  // A vector changed away from its stub must point at a registered far entry. Anything else is a
  // crash, with the target given as both the called address and the stop point.
  if (target != VectorStub(vector)) {
    auto entry = far_entries_.find(target.ToDword());
    if (entry == far_entries_.end()) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "CPU crash: interrupt %02Xh through its vector to %04X:%04X, which holds no code that runs", vector,
                    target.segment, target.offset);
      throw CpuCrash(target, target, text);
    }
    FarProcedure procedure = entry->second;
    procedure(regs);
    return;
  }
  // Newest first; a copy of the handler list lets a handler hook or unhook while it runs.
  std::vector<Hook> chain = hooks_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // The first handler that returns true ends the walk. If none does, the registers come back
    // untouched, as the iret stub would leave them.
    if (it->vector == vector && it->handler(regs)) return;
  }
}

FarAddress Pc::AddFarEntry(FarProcedure procedure) {
  // Entries are handed out 4 bytes apart in kFarEntrySegment, starting from
  // next_far_entry_offset_.
  FarAddress at{next_far_entry_offset_, kFarEntrySegment};
  next_far_entry_offset_ = static_cast<uint16_t>(next_far_entry_offset_ + 4);
  memory_.SetByte(at.Linear(), 0xCB);  // retf, for code that looks at the entry
  far_entries_[at.ToDword()] = std::move(procedure);
  return at;
}

// Maps a caller-chosen address, replacing any procedure already mapped there.
void Pc::PlaceFarEntry(FarAddress at, FarProcedure procedure) {
  memory_.SetByte(at.Linear(), 0xCB);
  far_entries_[at.ToDword()] = std::move(procedure);
}

void Pc::RemoveFarEntry(FarAddress at) {
  // Writes 00h over the retf only when an entry was actually removed, so the address no longer
  // holds code and a call there crashes.
  if (far_entries_.erase(at.ToDword()) != 0) memory_.SetByte(at.Linear(), 0x00);
}

uint16_t Pc::ReserveSystemMemory(uint32_t bytes) {
  // Rounds up to 16-byte paragraphs, with at least one: 1024 bytes take 64, and 0 or 1 byte take
  // 1. Going past kSystemAreaEndSegment aborts the process.
  uint32_t paragraphs = (bytes + 15) / 16;
  if (paragraphs == 0) paragraphs = 1;
  if (uint32_t{next_system_segment_} + paragraphs > kSystemAreaEndSegment) {
    std::fprintf(stderr, "the simulated PC's system area is exhausted\n");
    std::abort();
  }
  uint16_t segment = next_system_segment_;
  next_system_segment_ = static_cast<uint16_t>(next_system_segment_ + paragraphs);
  return segment;
}

namespace {

// Executes real-mode code at CS:IP until the far return that leaves the outermost frame.
class Interpreter {
 public:
  Interpreter(Memory& memory, std::map<uint32_t, FarProcedure>& entries) : memory_(memory), entries_(entries) {}

  // Where the code that could not run lies, and its first byte.
  FarAddress stopped_at{};
  uint8_t stopped_opcode = 0;

  // Runs one frame. It either calls a registered far entry directly and pops its return, or
  // interprets up to kMaxInterpretedInstructions instructions of push es/ds/reg16, call far, add
  // sp,imm8 and retf. Any other opcode, too deep a nesting or an exhausted count returns false,
  // with stopped_at and stopped_opcode left at the failing instruction.
  bool Run(Regs& regs, int depth) {
    stopped_at = FarAddress{regs.ip, regs.cs};
    if (depth > kMaxCallDepth) return false;
    auto entry = entries_.find(FarAddress{regs.ip, regs.cs}.ToDword());
    if (entry != entries_.end()) {
      entry->second(regs);
      return Return(regs);
    }
    for (int executed = 0; executed < kMaxInterpretedInstructions; ++executed) {
      stopped_at = FarAddress{regs.ip, regs.cs};
      uint8_t op = Fetch(regs);
      stopped_opcode = op;
      if (op == 0x06) {
        Push(regs, regs.es);
      } else if (op == 0x1E) {
        Push(regs, regs.ds);
      } else if (op >= 0x50 && op <= 0x57) {
        // Opcodes 50h to 57h push AX, CX, DX, BX, SP, BP, SI and DI in that order, which matches
        // Reg16's index.
        Push(regs, Reg16(regs, op - 0x50));
      } else if (op == 0x9A) {
        uint16_t offset = FetchWord(regs);
        uint16_t segment = FetchWord(regs);
        // Pushes CS then IP, as the CPU does, and then recurses; the nested Run's retf pops them
        // back and execution continues after the call.
        Push(regs, regs.cs);
        Push(regs, regs.ip);
        regs.cs = segment;
        regs.ip = offset;
        if (!Run(regs, depth + 1)) return false;
      } else if (op == 0x83) {
        uint8_t modrm = Fetch(regs);
        auto imm = static_cast<int8_t>(Fetch(regs));
        if (modrm != 0xC4) return false;  // only add sp, imm8
        // imm is sign-extended, so 83 C4 FC subtracts 4 from SP.
        regs.sp = static_cast<uint16_t>(regs.sp + imm);
      } else if (op == 0xCB) {
        return Return(regs);
      } else {
        return false;
      }
    }
    return false;
  }

 private:
  uint8_t Fetch(Regs& regs) {
    uint8_t b = memory_.Byte(FarAddress{regs.ip, regs.cs}.Linear());
    regs.ip = static_cast<uint16_t>(regs.ip + 1);
    return b;
  }
  uint16_t FetchWord(Regs& regs) {
    uint16_t lo = Fetch(regs);
    return static_cast<uint16_t>(lo | (Fetch(regs) << 8));
  }
  void Push(Regs& regs, uint16_t v) {
    regs.sp = static_cast<uint16_t>(regs.sp - 2);
    memory_.SetWord(FarAddress{regs.sp, regs.ss}.Linear(), v);
  }
  uint16_t Pop(Regs& regs) {
    uint16_t v = memory_.Word(FarAddress{regs.sp, regs.ss}.Linear());
    regs.sp = static_cast<uint16_t>(regs.sp + 2);
    return v;
  }
  bool Return(Regs& regs) {
    // Pops IP then CS, the reverse of call far's pushes.
    regs.ip = Pop(regs);
    regs.cs = Pop(regs);
    return true;
  }
  static uint16_t Reg16(const Regs& regs, int index) {
    switch (index) {
      case 0: return static_cast<uint16_t>(regs.eax);
      case 1: return static_cast<uint16_t>(regs.ecx);
      case 2: return static_cast<uint16_t>(regs.edx);
      case 3: return static_cast<uint16_t>(regs.ebx);
      // SP is a 16-bit field; the other registers are 32-bit and truncated to their low word.
      case 4: return regs.sp;
      case 5: return static_cast<uint16_t>(regs.ebp);
      case 6: return static_cast<uint16_t>(regs.esi);
      default: return static_cast<uint16_t>(regs.edi);
    }
  }

  Memory& memory_;
  std::map<uint32_t, FarProcedure>& entries_;
};

}  // namespace

namespace {

// The caller's far return frame: a sentinel address that the outermost far return pops.
constexpr FarAddress kReturnSentinel{0xFFFF, 0xFFFF};

struct FarCallOutcome {
  bool returned;
  FarAddress stopped_at;
  uint8_t opcode;
};

// Pushes the sentinel as a far return frame below the caller's SP, offset at SP and segment at
// SP+2. The call counts as returned only if the outermost retf popped exactly that sentinel. CS:IP
// are restored in every case, while SP keeps what the code left, which after a balanced call is
// the original value.
FarCallOutcome RunFarCall(Memory& memory, std::map<uint32_t, FarProcedure>& entries, Regs& regs) {
  uint16_t cs = regs.cs;
  uint16_t ip = regs.ip;
  regs.sp = static_cast<uint16_t>(regs.sp - 4);
  memory.SetWord(FarAddress{regs.sp, regs.ss}.Linear(), kReturnSentinel.offset);
  memory.SetWord(FarAddress{static_cast<uint16_t>(regs.sp + 2), regs.ss}.Linear(), kReturnSentinel.segment);
  Interpreter interpreter(memory, entries);
  bool ok = interpreter.Run(regs, 0);
  bool returned = ok && regs.cs == kReturnSentinel.segment && regs.ip == kReturnSentinel.offset;
  regs.cs = cs;
  regs.ip = ip;
  return {returned, interpreter.stopped_at, interpreter.stopped_opcode};
}

}  // namespace

// Unlike FarCall, it neither checks the stack against program_owns nor throws; failure is just
// false.
bool Pc::CallFar(Regs& regs) { return RunFarCall(memory_, far_entries_, regs).returned; }

void Pc::FarCall(Regs& regs) {
  FarAddress target{regs.ip, regs.cs};
  // The call pushes its return address first: onto a stack the program does not own, that
  // write lands in someone else's memory.
  const FarAddress frame{static_cast<uint16_t>(regs.sp - 4), regs.ss};
  // program_owns is optional. When it is set, SP below 4 (where SP - 4 would wrap) or a frame
  // outside the program's memory crashes before anything is written.
  if (program_owns && (regs.sp < 4 || !program_owns(frame.Linear(), 4))) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "CPU crash: far call to %04X:%04X with the stack at %04X:%04X, outside the program's memory",
                  target.segment, target.offset, regs.ss, regs.sp);
    throw CpuCrash(target, FarAddress{regs.ip, regs.cs}, text);
  }
  FarCallOutcome outcome = RunFarCall(memory_, far_entries_, regs);
  // The crash names the called address and where interpretation stopped, such as byte F4h for hlt.
  if (!outcome.returned) throw CpuCrash(target, outcome.stopped_at, outcome.opcode);
}

namespace {
std::unique_ptr<Pc>& PcSlot() {
  // Created on first use. ResetPc destroys the old instance, so references taken earlier from
  // ThePc no longer point at a live Pc.
  static std::unique_ptr<Pc> pc = std::make_unique<Pc>();
  return pc;
}
}  // namespace

Pc& ThePc() { return *PcSlot(); }
void ResetPc() { PcSlot() = std::make_unique<Pc>(); }

}  // namespace realmode
