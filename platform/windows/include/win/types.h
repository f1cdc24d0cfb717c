// The 16-bit Windows types that the programs use.
#pragma once

#include <cstdint>

namespace win {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint16_t;
using BOOL = int16_t;
using LONG = int32_t;
using HANDLE = uint16_t;
using HWND = uint16_t;
using HINSTANCE = uint16_t;
using LPSTR = char*;
using LPCSTR = const char*;

// Split a 32-bit value into its low and high 16-bit words, and join two words back into one value.
constexpr WORD LOWORD(DWORD v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(DWORD v) { return static_cast<WORD>(v >> 16); }
// High is widened to DWORD before the shift, so its bits are kept: MAKELONG(0x1234, 0x5678) gives
// 0x56781234.
constexpr DWORD MAKELONG(WORD low, WORD high) { return (DWORD{high} << 16) | low; }

}  // namespace win
