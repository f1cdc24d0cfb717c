// Conventional memory of the simulated PC: the real-mode address space below 1 MB
// (plus the 64 KB high memory area that FFFF:xxxx reaches), addressed as segment:offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <new>
#include <span>
#include <utility>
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

inline constexpr uint32_t kConventionalTop = 0x100000;   // 1 MB
inline constexpr uint32_t kAddressSpaceSize = 0x10FFF0;  // up to FFFF:FFFF

// Bytes that start as zero without being written: taken from the host as zeroed memory
// (calloc), so that only the pages a program touches are ever faulted in.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (void* p = std::calloc(n, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;  // already zero
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator<U>&) {
    return true;
  }
};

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
  std::vector<uint8_t, ZeroedAllocator<uint8_t>> bytes_;
};

}  // namespace realmode
