// MS-DOS's memory and process services on the simulated PC, and the XMS driver beside them:
// interrupt 21h (version, the DesqView probe, the memory arena with its memory control blocks,
// allocation strategy, upper-memory link, allocate, free, resize, stay resident, terminate,
// interrupt vectors, the list of lists with the first MCB, current PSP) and interrupt 2Fh (the Windows
// release-time-slice probe 1680h, XMS presence 4300h and entry 4310h).
//
// The arena is real data in conventional memory: a chain of 16-byte memory control blocks,
// each in the paragraph in front of its block (byte 0 type 'M' or 'Z' for the last, word 1 the
// owner PSP or 0 when free, word 3 the size in paragraphs, 8 name bytes from 8). With upper
// memory, a system block at the paragraph in front of the end of conventional memory links the
// conventional chain to the upper-memory chain: its type is 'M' while the upper blocks are
// linked and 'Z' while they are not.
//
// The whole session (both chains' memory, strategy, link state, current PSP and XMS blocks)
// can be saved to a byte string and loaded again, so that a machine keeps it between programs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "realmode/memory.h"
#include "realmode/pc.h"

namespace dos {

// Memory error codes (int 21h AX with carry).
inline constexpr uint16_t kErrorArenaTrashed = 7;
inline constexpr uint16_t kErrorNotEnoughMemory = 8;
inline constexpr uint16_t kErrorInvalidBlock = 9;

// Owners of memory blocks.
inline constexpr uint16_t kOwnerFree = 0x0000;
inline constexpr uint16_t kOwnerSystem = 0x0008;

// Allocation strategy (AX=5801h BX): fit in the low nibble, where to look in bits 6 and 7.
inline constexpr uint16_t kFitFirst = 0x00;
inline constexpr uint16_t kFitBest = 0x01;
inline constexpr uint16_t kFitLast = 0x02;
inline constexpr uint16_t kUpperOnly = 0x40;
inline constexpr uint16_t kUpperFirst = 0x80;

// XMS error codes (BL after AX = 0).
inline constexpr uint8_t kXmsNotImplemented = 0x80;
inline constexpr uint8_t kXmsAllAllocated = 0xA0;
inline constexpr uint8_t kXmsNoHandles = 0xA1;
inline constexpr uint8_t kXmsInvalidHandle = 0xA2;

struct DosConfig {
  uint8_t version_major = 6;
  uint8_t version_minor = 22;
  bool under_windows = false;                        // int 2Fh 1680h answers AL = 00h
  bool desqview = false;                             // int 21h 2B01h with CX=4445h DX=5351h answers AL = 00h
  uint16_t arena_start = realmode::kFreeLowSegment;  // first MCB
  uint16_t conventional_kb = 640;                    // conventional memory ends at kb * 64
  uint16_t upper_memory_kb = 128;                    // from C000h; 0: DOS without upper-memory support
  bool xms = true;                                   // an XMS driver is loaded
  uint32_t xms_kb = 15360;
};

inline constexpr uint16_t kUpperMemoryStart = 0xC000;
inline constexpr uint16_t kUpperMemoryEnd = 0xF000;

struct MemoryBlock {
  uint16_t mcb = 0;  // the control block's paragraph; the block is at mcb + 1
  char type = 'Z';
  uint16_t owner = 0;
  uint16_t size = 0;  // paragraphs
  std::string name;   // the 8 name bytes up to the first zero
  uint16_t segment() const { return static_cast<uint16_t>(mcb + 1); }
  bool upper() const { return mcb >= realmode::kFreeLowEndSegment; }
  friend bool operator==(const MemoryBlock&, const MemoryBlock&) = default;
};
// "Z block at 1000h, 32 paragraphs, owner 0008h, SC".
std::ostream& operator<<(std::ostream& os, const MemoryBlock& b);

// The memory arena in conventional memory. Every operation returns a DOS error code.
class MemoryArena {
 public:
  MemoryArena(realmode::Memory& memory, const DosConfig& config);

  // Writes a fresh arena: one free block in conventional memory, one in upper memory. The memory
  // of the blocks holds kPowerOnPattern; DOS clears nothing later, so a program gets what the
  // program before it left.
  static constexpr uint8_t kPowerOnPattern = 0xCC;
  void Format();
  bool has_upper() const { return upper_end_ > upper_start_; }
  uint16_t low_end() const { return low_end_; }
  bool linked() const;
  void SetLinked(bool linked);

  // Every block in chain order, the upper ones too whether linked or not (the link block
  // included); nullopt when the chain is damaged.
  std::optional<std::vector<MemoryBlock>> Blocks() const;

  uint16_t Allocate(uint16_t paragraphs, uint16_t strategy, uint16_t owner, uint16_t& segment, uint16_t& largest);
  uint16_t Free(uint16_t segment);
  uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
  // Frees every block that `owner` holds.
  void FreeOwnedBy(uint16_t owner);
  void SetOwner(uint16_t segment, uint16_t owner);
  void SetName(uint16_t segment, std::string_view name);

  // Linear ranges that hold the arena (for saving it).
  struct Range {
    uint32_t linear;
    uint32_t bytes;
  };
  std::vector<Range> Ranges() const;

 private:
  // The chain as DOS walks it: stops at the first 'Z' unless `whole`.
  std::optional<std::vector<MemoryBlock>> Walk(bool whole) const;
  MemoryBlock Read(uint16_t mcb) const;
  void Write(const MemoryBlock& block);
  void Coalesce();
  // Cuts a block in two: the first `paragraphs` and a free rest.
  void Split(MemoryBlock block, uint16_t paragraphs);
  std::optional<MemoryBlock> Find(uint16_t segment) const;

  realmode::Memory& memory_;
  uint16_t low_start_;
  uint16_t low_end_;
  uint16_t upper_start_;
  uint16_t upper_end_;
};

// The XMS driver's extended-memory blocks.
class XmsDriver {
 public:
  explicit XmsDriver(uint32_t total_kb) : total_kb_(total_kb) {}
  uint32_t total_kb() const { return total_kb_; }
  uint32_t free_kb() const;
  // The handle, or 0 with an error code in *error.
  uint16_t Allocate(uint16_t kb, uint8_t* error);
  bool Free(uint16_t handle, uint8_t* error);
  const std::map<uint16_t, uint16_t>& handles() const { return handles_; }  // handle -> KB
  void Restore(std::map<uint16_t, uint16_t> handles) { handles_ = std::move(handles); }

 private:
  uint32_t total_kb_;
  std::map<uint16_t, uint16_t> handles_;
};

// What int 21h AH=4Ch and AH=31h throw to end the running program; the loader catches it.
struct ProgramEnded {
  uint8_t exit_code = 0;
  bool resident = false;
};

class DosServices {
 public:
  // Formats the arena and hooks int 21h and 2Fh on realmode::ThePc(); the XMS entry is placed
  // at realmode::kXmsEntryPoint. Installing again starts afresh; uninstalling leaves the XMS
  // entry's address without code.
  void Install(const DosConfig& config);
  void Uninstall();
  // Uninstalls and forgets the session.
  void Reset();
  bool installed() const { return hook21_ != 0; }
  const DosConfig& config() const { return config_; }

  MemoryArena& arena() { return *arena_; }
  XmsDriver& xms() { return *xms_; }
  realmode::FarAddress xms_entry() const { return xms_entry_; }

  uint16_t current_psp = kOwnerSystem;  // the running program's PSP (int 21h AH=62h)
  uint16_t strategy = kFitFirst;

  // AX of every int 21h call in order (AH=4Ch and 31h included), and of the XMS entry calls.
  std::vector<uint16_t> int21_log;
  std::vector<uint16_t> xms_log;

  // The session as a byte string, and back. LoadSession returns false (and keeps the current
  // session) when the text is no session of this layout; CheckedLoadSession tells a session of
  // another layout (the machine's memory changed) from a damaged one.
  enum class SessionLoad { kLoaded, kOtherLayout, kDamaged };
  std::string SaveSession() const;
  bool LoadSession(std::string_view saved) { return CheckedLoadSession(saved) == SessionLoad::kLoaded; }
  SessionLoad CheckedLoadSession(std::string_view saved);

 private:
  bool Int21(realmode::Regs& r);
  bool Int2F(realmode::Regs& r);
  void XmsCall(realmode::Regs& r);
  void Terminate(uint8_t code, std::optional<uint16_t> keep_paragraphs);

  DosConfig config_;
  std::optional<MemoryArena> arena_;
  std::optional<XmsDriver> xms_;
  realmode::FarAddress xms_entry_{};
  realmode::FarAddress list_of_lists_{};
  uint64_t list_of_lists_pc_ = 0;  // the PC on which list_of_lists_ was reserved
  int hook21_ = 0;
  int hook2f_ = 0;
};

// The process's DOS.
DosServices& Services();
// A fresh, uninstalled DOS; for tests.
void ResetServices();

}  // namespace dos
