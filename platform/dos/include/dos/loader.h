// The loader of DOS programs and the run-time support they get: a program runs in the DOS
// session of realmode::ThePc() (dos::Services() installed). The loader takes an environment
// block and a program block from the memory arena, writes the program segment prefix (PSP) at
// the start of the program block (parent PSP at 16h, environment segment at 2Ch, command tail
// at 80h) and gives both blocks to the new PSP. The program block holds, after the PSP, the
// program's code and data, its stack and its heap, so whatever the program builds in its
// local records or on its heap lies in conventional memory where drivers can read it.
//
// The program's main runs as host code. It ends by returning (as int 21h AX=4C00h), or through
// int 21h AH=4Ch or AH=31h from anywhere inside it; DOS then frees its blocks, or keeps its
// resident paragraphs, and control comes back to the loader. A far call into no code crashes
// it (realmode::CpuCrash): the loader then ends it, frees its blocks and reports the crash.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "realmode/memory.h"

namespace dos {

// PSP fields.
inline constexpr uint16_t kPspTopOfMemory = 0x02;
// The vectors of interrupts 22h (terminate address), 23h (Ctrl-C) and 24h (critical error) as
// they were when the program started, one far pointer each from this offset.
inline constexpr uint16_t kPspSavedVectors = 0x0A;
inline constexpr uint8_t kFirstSavedVector = 0x22;
inline constexpr uint8_t kSavedVectors = 3;
inline constexpr uint16_t kPspParent = 0x16;
inline constexpr uint16_t kPspEnvironment = 0x2C;
inline constexpr uint16_t kPspCommandTail = 0x80;
inline constexpr uint16_t kPspBytes = 0x100;

// Puts back the vectors of interrupts 22h to 24h that the program's PSP kept from its start, as
// DOS does when a program ends (also when it stays resident), so that a handler the program
// installed there never outlives it.
void RestoreSavedVectors(uint16_t psp);

struct ProgramImage {
  std::string name = "PROGRAM";          // the name DOS writes into the program block's MCB
  std::string path = "C:\\PROGRAM.EXE";  // after the environment strings
  std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"};
  uint16_t code_bytes = 0x2000;  // code and data after the PSP
  uint16_t stack_bytes = 0x1000;
  uint16_t heap_bytes = 0x1000;
  bool load_high = false;  // LOADHIGH: into upper memory when a block there fits
  uint16_t paragraphs() const;
};

struct ProgramResult {
  bool loaded = false;  // false: not enough memory for the program (nothing ran)
  uint8_t exit_code = 0;
  bool resident = false;
  uint16_t psp = 0;
  uint16_t environment = 0;
  std::string crash;  // the crash report when the program crashed; empty otherwise
};

class Program {
 public:
  Program(uint16_t psp, const ProgramImage& image, std::ostream& out);

  uint16_t psp() const { return psp_; }
  // The command tail as DOS put it at PSP:81h (its length at 80h), without the carriage return.
  std::string CommandTail() const;
  // One line on the screen; control characters in it are shown as \xNN.
  void WriteLine(std::string_view line);

  // Heap memory that stays until the program ends; {0,0} when the heap is exhausted.
  realmode::FarAddress HeapAllocate(uint16_t bytes);

  // A record on the program's stack, for as long as the object lives (last in, first out).
  class Local {
   public:
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    ~Local();
    realmode::FarAddress address() const { return address_; }
    std::span<uint8_t> bytes() const { return bytes_; }

   private:
    friend class Program;
    Local(Program& program, uint16_t saved_sp, realmode::FarAddress address, std::span<uint8_t> bytes)
        : program_(program), saved_sp_(saved_sp), address_(address), bytes_(bytes) {}
    Program& program_;
    uint16_t saved_sp_;
    realmode::FarAddress address_;
    std::span<uint8_t> bytes_;
  };
  Local PushLocal(uint16_t bytes);
  // SS:SP for calls that need a stack (far calls of entry points).
  realmode::FarAddress StackPointer() const { return {sp_, psp_}; }

 private:
  uint16_t psp_;
  std::ostream& out_;
  uint16_t stack_bottom_;
  uint16_t sp_;
  uint16_t heap_next_;
  uint16_t heap_end_;
};

// Loads and runs a program to its end. command_tail is what follows the program's name on the
// command line, its leading blank included (at most 126 characters are kept).
ProgramResult RunProgram(const ProgramImage& image, std::string_view command_tail, std::ostream& out,
                         const std::function<void(Program&)>& main);

// A pause of the run-time support, on the PC's clock (a test clock moves on by the pause).
void Delay(uint32_t milliseconds);

}  // namespace dos
