/*
 * Holds the simulated real-mode address space as one byte vector of kAddressSpaceSize bytes,
 * addressed linearly. Word and dword access goes through Span, which aborts the process on any
 * range past the end. Words and dwords are little-endian, built from bytes and words.
 */
#include "realmode/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace realmode {

Memory::Memory() : bytes_(kAddressSpaceSize) {}

std::span<uint8_t> Memory::Span(uint32_t linear, std::size_t length) {
  // The check is written as length > size - linear so the sum cannot overflow; linear equal to the
  // size with length 0 still passes.
  if (linear > bytes_.size() || length > bytes_.size() - linear) {
    std::fprintf(stderr, "real-mode access outside the address space: %05X+%zu\n", static_cast<unsigned>(linear),
                 length);
    std::abort();
  }
  return std::span<uint8_t>(bytes_.data() + linear, length);
}

uint16_t Memory::Word(uint32_t linear) {
  auto s = Span(linear, 2);
  return static_cast<uint16_t>(s[0] | (s[1] << 8));
}

// The low word is at linear and the high word at linear+2: 0x11223344 stored at 0x500 puts 44h at
// 0x500 and 0x1122 at 0x502.
uint32_t Memory::Dword(uint32_t linear) { return uint32_t{Word(linear)} | (uint32_t{Word(linear + 2)} << 16); }

void Memory::SetWord(uint32_t linear, uint16_t v) {
  auto s = Span(linear, 2);
  s[0] = static_cast<uint8_t>(v);
  s[1] = static_cast<uint8_t>(v >> 8);
}

void Memory::SetDword(uint32_t linear, uint32_t v) {
  SetWord(linear, static_cast<uint16_t>(v));
  SetWord(linear + 2, static_cast<uint16_t>(v >> 16));
}

bool Memory::Contains(const void* p) const {
  auto* b = static_cast<const uint8_t*>(p);
  return b >= bytes_.data() && b < bytes_.data() + bytes_.size();
}

uint32_t Memory::LinearOf(const void* p) const {
  // Meaningful only for pointers where Contains holds; other pointers give a meaningless offset.
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - bytes_.data());
}

void Memory::Fill(uint8_t value) { std::fill(bytes_.begin(), bytes_.end(), value); }

std::ostream& operator<<(std::ostream& os, FarAddress a) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", a.segment, a.offset);
  return os << text;
}

}  // namespace realmode
