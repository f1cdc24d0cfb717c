// Conventional memory of the simulated PC: the real-mode address space below 1 MB
// (plus the 64 KB high memory area that FFFF:xxxx reaches), addressed as segment:offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace realmode {

// A real-mode far address as real-mode software stores it: offset word first, then segment word.
struct FarAddress {
  uint16_t offset = 0;
  uint16_t segment = 0;

  static constexpr FarAddress FromDword(uint32_t v) {
    return FarAddress{static_cast<uint16_t>(v & 0xFFFF), static_cast<uint16_t>(v >> 16)};
  }
  constexpr uint32_t ToDword() const { return (uint32_t{segment} << 16) | offset; }
  constexpr uint32_t Linear() const { return (uint32_t{segment} << 4) + offset; }
  friend constexpr bool operator==(FarAddress, FarAddress) = default;
};
std::ostream& operator<<(std::ostream& os, FarAddress a);  // "0000:2000"

inline constexpr uint32_t kConventionalTop = 0x100000;           // 1 MB
inline constexpr uint32_t kAddressSpaceSize = 0x10FFF0;          // up to FFFF:FFFF

class Memory {
 public:
  Memory();

  // Host view of `length` bytes at a linear real-mode address; the whole range must lie in
  // the address space (a range past it is a fault of the caller and aborts with a message).
  std::span<uint8_t> Span(uint32_t linear, std::size_t length);
  std::span<uint8_t> Span(FarAddress at, std::size_t length) { return Span(at.Linear(), length); }
  uint8_t* Pointer(FarAddress at, std::size_t length = 1) { return Span(at, length).data(); }

  uint8_t Byte(uint32_t linear) { return Span(linear, 1)[0]; }
  uint16_t Word(uint32_t linear);
  uint32_t Dword(uint32_t linear);
  void SetByte(uint32_t linear, uint8_t v) { Span(linear, 1)[0] = v; }
  void SetWord(uint32_t linear, uint16_t v);
  void SetDword(uint32_t linear, uint32_t v);

  // Whether a host pointer lies inside conventional memory, and the real-mode linear address of it.
  bool Contains(const void* p) const;
  uint32_t LinearOf(const void* p) const;

  void Fill(uint8_t value);
  std::span<uint8_t> All() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace realmode
