// The DOS memory arena: memory control blocks in conventional and upper memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "dos/services.h"

namespace dos {

namespace {

// M marks a block that another follows, and Z marks the last block of a chain.
constexpr uint8_t kTypeMiddle = 'M';
constexpr uint8_t kTypeLast = 'Z';
// Bytes 8 to 15 of each MCB hold the name, NUL-padded.
constexpr std::size_t kNameOffset = 8;
constexpr std::size_t kNameBytes = 8;
constexpr char kLinkName[] = "SC";        // the system block that links the upper memory
// 40h paragraphs is 1 KB.
constexpr uint16_t kMinimumArena = 0x40;  // paragraphs

uint32_t Linear(uint16_t paragraph) { return uint32_t{paragraph} << 4; }

}  // namespace

// Kilobytes become paragraphs by multiplying by 64, so 640 KB gives A000h, capped at
// kFreeLowEndSegment. The upper end is capped at kUpperMemoryEnd in the same way.
MemoryArena::MemoryArena(realmode::Memory& memory, const DosConfig& config)
    : memory_(memory),
      low_start_(config.arena_start),
      low_end_(static_cast<uint16_t>(
          std::min<uint32_t>(uint32_t{config.conventional_kb} * 64, realmode::kFreeLowEndSegment))),
      upper_start_(kUpperMemoryStart),
      upper_end_(static_cast<uint16_t>(
          std::min<uint32_t>(kUpperMemoryStart + uint32_t{config.upper_memory_kb} * 64, kUpperMemoryEnd))) {
  // However little conventional memory is configured, the arena keeps room for its blocks.
  low_end_ = std::max<uint16_t>(low_end_, static_cast<uint16_t>(low_start_ + kMinimumArena));
}

// Decodes an MCB: the type at byte 0, the owner word at 1, the size in paragraphs at 3, and the
// name up to the first NUL or 8 bytes. Nothing is written.
MemoryBlock MemoryArena::Read(uint16_t mcb) const {
  auto& m = const_cast<realmode::Memory&>(memory_);
  uint32_t at = Linear(mcb);
  MemoryBlock b;
  b.mcb = mcb;
  b.type = static_cast<char>(m.Byte(at));
  b.owner = m.Word(at + 1);
  b.size = m.Word(at + 3);
  auto name = m.Span(at + kNameOffset, kNameBytes);
  for (uint8_t c : name) {
    if (c == 0) break;
    b.name.push_back(static_cast<char>(c));
  }
  return b;
}

// Stores only the type, owner and size. The name bytes stay as they are, so callers clear or set
// them separately.
void MemoryArena::Write(const MemoryBlock& b) {
  uint32_t at = Linear(b.mcb);
  memory_.SetByte(at, static_cast<uint8_t>(b.type));
  memory_.SetWord(at + 1, b.owner);
  memory_.SetWord(at + 3, b.size);
}

// Without upper memory, the arena is one free Z block. With it, a free M block fills low memory,
// followed by a system-owned "SC" link block. The link block spans the gap up to the first upper
// MCB and is marked Z, so upper memory starts unlinked; a free Z block covers upper memory.
// Example: low_start_ 0800h and low_end_ A000h put the link at 9FFFh and give the first block
// 97FEh paragraphs.
void MemoryArena::Format() {
  for (const Range& range : Ranges()) std::ranges::fill(memory_.Span(range.linear, range.bytes), kPowerOnPattern);
  auto clear = [&](uint16_t mcb) { std::ranges::fill(memory_.Span(Linear(mcb), 16), uint8_t{0}); };
  if (!has_upper()) {
    clear(low_start_);
    Write({low_start_, 'Z', kOwnerFree, static_cast<uint16_t>(low_end_ - low_start_ - 1), {}});
    return;
  }
  uint16_t link = static_cast<uint16_t>(low_end_ - 1);
  uint16_t first_upper = static_cast<uint16_t>(upper_start_ - 1);
  clear(low_start_);
  clear(link);
  clear(first_upper);
  Write({low_start_, 'M', kOwnerFree, static_cast<uint16_t>(link - low_start_ - 1), {}});
  Write({link, 'Z', kOwnerSystem, static_cast<uint16_t>(first_upper - link - 1), {}});
  // SetName takes a data segment and subtracts 1, so link + 1 names the link MCB itself.
  SetName(static_cast<uint16_t>(link + 1), kLinkName);
  Write({first_upper, 'Z', kOwnerFree, static_cast<uint16_t>(upper_end_ - upper_start_), {}});
}

// The link block's type decides: M continues the chain into upper memory, and Z ends it.
bool MemoryArena::linked() const { return has_upper() && Read(static_cast<uint16_t>(low_end_ - 1)).type == 'M'; }

void MemoryArena::SetLinked(bool linked) {
  if (!has_upper()) return;
  memory_.SetByte(Linear(static_cast<uint16_t>(low_end_ - 1)), linked ? kTypeMiddle : kTypeLast);
}

// Follows mcb + size + 1 from low_start_. With whole set, it passes an unlinked link block to
// include upper memory; without it, it stops there. A bad type byte, an address at or past
// kUpperMemoryEnd, or 10000h steps gives nullopt.
std::optional<std::vector<MemoryBlock>> MemoryArena::Walk(bool whole) const {
  std::vector<MemoryBlock> chain;
  uint32_t mcb = low_start_;
  uint16_t link = static_cast<uint16_t>(low_end_ - 1);
  // Each block takes at least one paragraph, so a sound chain has fewer links than paragraphs.
  for (uint32_t steps = 0; steps < 0x10000; ++steps) {
    if (mcb >= kUpperMemoryEnd) return std::nullopt;
    MemoryBlock b = Read(static_cast<uint16_t>(mcb));
    if (b.type != 'M' && b.type != 'Z') return std::nullopt;
    chain.push_back(b);
    bool last = b.type == 'Z' && !(whole && has_upper() && b.mcb == link);
    if (last) return chain;
    // The address is 32 bits, so a size of FFFFh cannot wrap back to a lower block.
    mcb = mcb + b.size + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<MemoryBlock>> MemoryArena::Blocks() const { return Walk(true); }

std::optional<MemoryBlock> MemoryArena::Find(uint16_t segment) const {
  auto chain = Walk(true);
  if (!chain) return std::nullopt;
  for (const MemoryBlock& b : *chain) {
    // The link block is never returned, so programs cannot free or resize it.
    if (b.segment() == segment && b.mcb != low_end_ - 1) return b;
  }
  return std::nullopt;
}

// Each free block absorbs the free blocks after it and takes the last one's type. Example: a free
// M block of 4 at 1000h and a free Z block of 10 at 1005h become one Z block of 15.
void MemoryArena::Coalesce() {
  auto chain = Walk(true);
  if (!chain) return;
  for (std::size_t i = 0; i < chain->size(); ++i) {
    MemoryBlock& b = (*chain)[i];
    if (b.owner != kOwnerFree) continue;
    std::size_t j = i + 1;
    while (b.type == 'M' && j < chain->size() && (*chain)[j].owner == kOwnerFree) {
      b.size = static_cast<uint16_t>(b.size + (*chain)[j].size + 1);
      b.type = (*chain)[j].type;
      ++j;
    }
    Write(b);
    i = j - 1;
  }
}

// The first `paragraphs` paragraphs stay in the block, now type M. The rest becomes a free block
// with the old type. Example: 20 split at 5 leaves 5, plus a block of 14 at mcb + 6. It does
// nothing when the size is 5 or less.
void MemoryArena::Split(MemoryBlock block, uint16_t paragraphs) {
  if (block.size <= paragraphs) return;
  MemoryBlock rest{static_cast<uint16_t>(block.mcb + paragraphs + 1),
                   block.type,
                   kOwnerFree,
                   static_cast<uint16_t>(block.size - paragraphs - 1),
                   {}};
  std::ranges::fill(memory_.Span(Linear(rest.mcb), 16), uint8_t{0});
  Write(rest);
  block.type = 'M';
  block.size = paragraphs;
  Write(block);
}

// Free neighbours are merged first so they count as one block. Walk(false) offers upper blocks
// only while linked. Even on success, largest is the biggest candidate.
uint16_t MemoryArena::Allocate(uint16_t paragraphs, uint16_t strategy, uint16_t owner, uint16_t& segment,
                               uint16_t& largest) {
  Coalesce();
  auto chain = Walk(false);
  largest = 0;
  if (!chain) return kErrorArenaTrashed;
  std::vector<MemoryBlock> low;
  std::vector<MemoryBlock> upper;
  for (const MemoryBlock& b : *chain) {
    if (b.owner != kOwnerFree) continue;
    (b.upper() ? upper : low).push_back(b);
  }
  std::vector<MemoryBlock> candidates;
  // With upper memory unlinked, upper is empty, so an upper-only request fails.
  if (strategy & kUpperOnly) {
    candidates = upper;
  } else if (strategy & kUpperFirst) {
    candidates = upper;
    candidates.insert(candidates.end(), low.begin(), low.end());
  } else {
    candidates = low;
    candidates.insert(candidates.end(), upper.begin(), upper.end());
  }
  for (const MemoryBlock& b : candidates) largest = std::max(largest, b.size);
  // Upper first: a fit in upper memory wins before low memory is looked at.
  auto pick = [&](const std::vector<MemoryBlock>& from) -> std::optional<MemoryBlock> {
    std::optional<MemoryBlock> chosen;
    for (const MemoryBlock& b : from) {
      if (b.size < paragraphs) continue;
      switch (strategy & 0x0F) {
        case kFitBest:
          if (!chosen || b.size < chosen->size) chosen = b;
          break;
        case kFitLast: chosen = b; break;
        default:
          if (!chosen) chosen = b;
          break;
      }
    }
    return chosen;
  };
  std::optional<MemoryBlock> chosen;
  if (strategy & kUpperFirst) {
    chosen = pick(upper);
    if (!chosen) chosen = pick(low);
  } else {
    chosen = pick(candidates);
  }
  if (!chosen) return kErrorNotEnoughMemory;
  MemoryBlock b = *chosen;
  // Last fit takes the top of the block. Example: a block of 20 asked for 5 is split at 14, the
  // lower 14 stay free, and the block at mcb + 15 is taken.
  if ((strategy & 0x0F) == kFitLast && b.size > paragraphs) {
    Split(b, static_cast<uint16_t>(b.size - paragraphs - 1));
    b = Read(static_cast<uint16_t>(b.mcb + b.size - paragraphs));
  } else {
    Split(b, paragraphs);
    b = Read(b.mcb);
  }
  b.owner = owner;
  Write(b);
  // The name is cleared so the new owner does not inherit the previous one.
  std::ranges::fill(memory_.Span(Linear(b.mcb) + kNameOffset, kNameBytes), uint8_t{0});
  segment = b.segment();
  return kErrorNone;
}

// Looks the block up by data segment, whoever owns it.
uint16_t MemoryArena::Free(uint16_t segment) {
  auto b = Find(segment);
  if (!b) return kErrorInvalidBlock;
  b->owner = kOwnerFree;
  Write(*b);
  Coalesce();
  return kErrorNone;
}

// Shrinking splits off the tail and merges it with free space. Growing can use only the free block
// that directly follows, so a Z block cannot grow. Example: a block of 10 before a free block of 5
// has room 16, so 17 fails with largest 16.
uint16_t MemoryArena::Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  largest = 0;
  Coalesce();
  auto b = Find(segment);
  if (!b) return kErrorInvalidBlock;
  if (paragraphs <= b->size) {
    Split(*b, paragraphs);
    Coalesce();
    return kErrorNone;
  }
  uint32_t room = b->size;
  if (b->type == 'M') {
    MemoryBlock next = Read(static_cast<uint16_t>(b->mcb + b->size + 1));
    if (next.owner == kOwnerFree) room += next.size + 1u;
    if (paragraphs <= room) {
      b->size = static_cast<uint16_t>(room);
      b->type = next.type;
      Write(*b);
      Split(*b, paragraphs);
      return kErrorNone;
    }
  }
  largest = static_cast<uint16_t>(room);
  return kErrorNotEnoughMemory;
}

// Frees every block with this owner, including its environment, then merges.
void MemoryArena::FreeOwnedBy(uint16_t owner) {
  auto chain = Walk(true);
  if (!chain) return;
  for (MemoryBlock b : *chain) {
    if (b.owner != owner) continue;
    b.owner = kOwnerFree;
    Write(b);
  }
  Coalesce();
}

// Writes straight into the MCB one paragraph below the segment, without walking the chain.
void MemoryArena::SetOwner(uint16_t segment, uint16_t owner) {
  memory_.SetWord(Linear(static_cast<uint16_t>(segment - 1)) + 1, owner);
}

void MemoryArena::SetName(uint16_t segment, std::string_view name) {
  auto field = memory_.Span(Linear(static_cast<uint16_t>(segment - 1)) + kNameOffset, kNameBytes);
  std::ranges::fill(field, uint8_t{0});
  std::memcpy(field.data(), name.data(), std::min(name.size(), kNameBytes));
}

// The low range includes the link block, and the upper range starts at the first upper MCB. Format
// fills exactly these ranges, and sessions save them.
std::vector<MemoryArena::Range> MemoryArena::Ranges() const {
  std::vector<Range> ranges{{Linear(low_start_), Linear(low_end_) - Linear(low_start_)}};
  if (has_upper()) {
    uint32_t from = Linear(static_cast<uint16_t>(upper_start_ - 1));
    ranges.push_back({from, Linear(upper_end_) - from});
  }
  return ranges;
}

std::ostream& operator<<(std::ostream& os, const MemoryBlock& b) {
  char text[64];
  std::snprintf(text, sizeof text, "%c block at %04Xh, %u paragraphs, owner %04Xh", b.type, b.segment(), b.size,
                b.owner);
  os << text;
  if (!b.name.empty()) os << ", " << b.name;
  return os;
}

}  // namespace dos
