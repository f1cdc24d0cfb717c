// The loader of DOS programs and their run-time support.
#include "dos/loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "dos/services.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

namespace dos {

namespace {

// The PSP tail holds a length byte, up to 126 bytes, then the 0Dh that RunProgram appends.
constexpr std::size_t kMaxTail = 126;

// Rounds up to whole paragraphs: 17 bytes give 2, and 0 gives 0.
uint16_t Paragraphs(uint32_t bytes) { return static_cast<uint16_t>((bytes + 15) / 16); }

// Each entry is NUL-terminated, then an extra NUL ends the list, then a word count of 1 and the
// NUL-terminated path. Example: {"A=1"} with path "X.EXE" gives "A=1\0\0\x01\x00X.EXE\0".
std::string EnvironmentBlock(const ProgramImage& image) {
  std::string block;
  for (const std::string& entry : image.environment) {
    block += entry;
    block.push_back('\0');
  }
  block.push_back('\0');
  block += std::string("\x01\x00", 2);  // one string follows: the program's path
  block += image.path;
  block.push_back('\0');
  return block;
}

}  // namespace

// Covers the PSP, code, stack and heap; a total of 1768 bytes gives 111 paragraphs.
uint16_t ProgramImage::paragraphs() const {
  return Paragraphs(uint32_t{kPspBytes} + code_bytes + stack_bytes + heap_bytes);
}

// All offsets are from the PSP segment: code follows the PSP, and the stack grows down from sp_
// toward stack_bottom_. The heap starts at the initial stack top and grows up to heap_end_. Every
// offset is 16 bits, so the whole image must fit in 64 KB.
Program::Program(uint16_t psp, const ProgramImage& image, std::ostream& out)
    : psp_(psp),
      out_(out),
      stack_bottom_(static_cast<uint16_t>(kPspBytes + image.code_bytes)),
      sp_(static_cast<uint16_t>(kPspBytes + image.code_bytes + image.stack_bytes)),
      heap_next_(sp_),
      heap_end_(static_cast<uint16_t>(sp_ + image.heap_bytes)) {}

std::string Program::CommandTail() const {
  realmode::Memory& memory = realmode::ThePc().memory();
  uint32_t at = (uint32_t{psp_} << 4) + kPspCommandTail;
  // The length byte is clamped to kMaxTail, so a bad length cannot read beyond the tail area.
  uint8_t length = std::min<uint8_t>(memory.Byte(at), kMaxTail);
  auto bytes = memory.Span(at + 1, length);
  return std::string(bytes.begin(), bytes.end());
}

void Program::WriteLine(std::string_view line) {
  // The screen is the host's terminal: a control character that a text from a file or a
  // driver carries is shown as \xNN, so that it cannot move the cursor, recolour the terminal
  // or forge a line.
  std::string shown;
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      shown += hex;
    } else {
      shown += c;
    }
  }
  out_ << shown << '\n';
  out_.flush();
}

// A bump allocator that never frees. It returns the zero far address when the heap is short, and
// advances by the size rounded up to 16. For example, 20 bytes moves heap_next_ by 32.
realmode::FarAddress Program::HeapAllocate(uint16_t bytes) {
  if (bytes > heap_end_ - heap_next_) return {};
  realmode::FarAddress at{heap_next_, psp_};
  heap_next_ = static_cast<uint16_t>(heap_next_ + ((bytes + 15) & ~15));
  return at;
}

// Rounds the size up to even (5 becomes 6) and keeps 16 bytes of stack in reserve; on overflow it
// aborts the whole process. The returned Local gives back its space when destroyed, so locals must
// be released in reverse order of pushing.
Program::Local Program::PushLocal(uint16_t bytes) {
  uint16_t rounded = static_cast<uint16_t>((bytes + 1) & ~1);
  if (rounded > sp_ - stack_bottom_ - 16) {
    std::fprintf(stderr, "stack overflow in the DOS program at %04X\n", psp_);
    std::abort();
  }
  uint16_t saved = sp_;
  sp_ = static_cast<uint16_t>(sp_ - rounded);
  realmode::FarAddress at{sp_, psp_};
  return Local(*this, saved, at, realmode::ThePc().memory().Span(at, bytes));
}

// Restoring the saved pointer releases this local and any pushed after it.
Program::Local::~Local() { program_.sp_ = saved_sp_; }

// The result has loaded false when DOS is not installed or either block cannot be allocated.
// Otherwise the environment and PSP blocks are built, main runs as the current program, and the
// parent PSP is current again on return.
ProgramResult RunProgram(const ProgramImage& image, std::string_view command_tail, std::ostream& out,
                         const std::function<void(Program&)>& main) {
  ProgramResult result;
  DosServices& dos = Services();
  if (!dos.installed()) return result;
  MemoryArena& arena = dos.arena();
  realmode::Memory& memory = realmode::ThePc().memory();
  uint16_t parent = dos.current_psp;

  std::string environment = EnvironmentBlock(image);
  uint16_t env = 0;
  uint16_t psp = 0;
  uint16_t largest = 0;
  // Both blocks are taken as the program's own calls would take them: with DOS's allocation
  // strategy and upper-memory link as the programs before it left them.
  if (arena.Allocate(Paragraphs(static_cast<uint32_t>(environment.size())), dos.strategy, parent, env, largest) != 0) {
    return result;
  }
  // A nonzero start makes the normal allocation below run whenever no upper-memory attempt was
  // made.
  uint16_t error = 1;
  // Loading high tries upper memory only, best fit, with upper memory linked just for this call.
  // The previous link state is restored before falling back to the usual strategy.
  if (image.load_high && arena.has_upper()) {
    bool was_linked = arena.linked();
    arena.SetLinked(true);
    error = arena.Allocate(image.paragraphs(), kUpperOnly | kFitBest, parent, psp, largest);
    arena.SetLinked(was_linked);
  }
  if (error != 0) error = arena.Allocate(image.paragraphs(), dos.strategy, parent, psp, largest);
  if (error != 0) {
    // The environment block is freed, so a failed load leaves no block behind.
    arena.Free(env);
    return result;
  }
  // Both blocks were taken with the parent as owner. Handing them to the new PSP lets FreeOwnedBy
  // release both at exit.
  arena.SetOwner(env, psp);
  arena.SetOwner(psp, psp);
  arena.SetName(psp, image.name);
  std::memcpy(memory.Span(uint32_t{env} << 4, environment.size()).data(), environment.data(), environment.size());

  uint32_t base = uint32_t{psp} << 4;
  auto prefix = memory.Span(base, kPspBytes);
  std::ranges::fill(prefix, uint8_t{0});
  prefix[0] = 0xCD;  // int 20h
  prefix[1] = 0x20;
  // The word holds the first paragraph past the program's block.
  memory.SetWord(base + kPspTopOfMemory, static_cast<uint16_t>(psp + image.paragraphs()));
  memory.SetWord(base + kPspParent, parent);
  memory.SetWord(base + kPspEnvironment, env);
  // The current vectors are copied into the PSP so RestoreSavedVectors can put them back at exit
  // or after a crash.
  for (uint8_t i = 0; i < kSavedVectors; ++i) {
    memory.SetDword(base + kPspSavedVectors + 4u * i, memory.Dword(4u * (kFirstSavedVector + i)));
  }
  std::string_view tail = command_tail.substr(0, std::min(command_tail.size(), kMaxTail));
  memory.SetByte(base + kPspCommandTail, static_cast<uint8_t>(tail.size()));
  std::memcpy(prefix.data() + kPspCommandTail + 1, tail.data(), tail.size());
  prefix[kPspCommandTail + 1 + tail.size()] = 0x0D;

  result.loaded = true;
  result.psp = psp;
  result.environment = env;
  dos.current_psp = psp;
  Program program(psp, image, out);
  try {
    main(program);
    // When main returns, it exits through function 4Ch with code 0, the same path as a program
    // calling it; the resulting ProgramEnded is caught below.
    realmode::Regs r{};
    r.eax = 0x4C00;
    realmode::ThePc().Interrupt(0x21, r);
  } catch (const ProgramEnded& ended) {
    result.exit_code = ended.exit_code;
    result.resident = ended.resident;
  } catch (const realmode::CpuCrash& crash) {
    // The machine stops the program where it crashed; its memory goes back to DOS so that the
    // session stays usable.
    RestoreSavedVectors(psp);
    arena.FreeOwnedBy(psp);
    result.crash = crash.what();
  } catch (...) {
    dos.current_psp = parent;
    throw;
  }
  dos.current_psp = parent;
  return result;
}

void RestoreSavedVectors(uint16_t psp) {
  realmode::Memory& memory = realmode::ThePc().memory();
  const uint32_t base = uint32_t{psp} << 4;
  for (uint8_t i = 0; i < kSavedVectors; ++i) {
    memory.SetDword(4u * (kFirstSavedVector + i), memory.Dword(base + kPspSavedVectors + 4u * i));
  }
}

// Under the test clock, virtual time advances at once. Otherwise the loop sleeps again until the
// clock reaches the target, in case a sleep ends early.
void Delay(uint32_t milliseconds) {
  if (realmode::UsingTestClock()) {
    realmode::AdvanceTestClock(milliseconds);
    return;
  }
  int64_t until = realmode::NowMilliseconds() + milliseconds;
  while (realmode::NowMilliseconds() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(until - realmode::NowMilliseconds()));
  }
}

}  // namespace dos
