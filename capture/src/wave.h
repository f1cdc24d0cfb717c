// The WAV file that a capture writes: its 44-byte header, the size estimate, and the in-place
// transforms that turn CD audio (44100 Hz, 16-bit stereo frames) into the chosen format.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/toc.h"

namespace vandcap {

static_assert(std::endian::native == std::endian::little, "the header is written as it lies in memory");

inline constexpr uint32_t kSectorBytes = 2352;  // one sector of CD audio: 588 frames
// In VANDCAP a frame is one sample pair of CD audio (44,100 a second); the disc's 1/75 s units
// are sectors, also where an MSF time calls them frames.
inline constexpr uint32_t kFrameBytes = 4;  // left sample, right sample
inline constexpr uint32_t kFramesPerSector = kSectorBytes / kFrameBytes;
using common::kSectorsPerSecond;

// The item order of the channel list: stereo, a mono mix, the left or the right channel alone.
enum class ChannelMode : uint16_t { kStereo = 0, kMonoMix = 1, kLeftOnly = 2, kRightOnly = 3 };

#pragma pack(push, 1)
struct WaveHeader {
  char riff_tag[4];
  uint32_t riff_size;  // file length - 8
  char wave_tag[4];
  char format_tag[4];
  uint32_t format_length;  // 16
  uint16_t format;         // 1: PCM
  uint16_t channels;
  uint32_t sample_rate;
  uint32_t byte_rate;
  uint16_t block_align;
  uint16_t bits_per_sample;
  char data_tag[4];
  uint32_t data_length;  // file length - 44
};
#pragma pack(pop)
static_assert(sizeof(WaveHeader) == 44);
static_assert(offsetof(WaveHeader, riff_size) == 4);
static_assert(offsetof(WaveHeader, wave_tag) == 8);
static_assert(offsetof(WaveHeader, format_tag) == 12);
static_assert(offsetof(WaveHeader, format_length) == 16);
static_assert(offsetof(WaveHeader, format) == 20);
static_assert(offsetof(WaveHeader, channels) == 22);
static_assert(offsetof(WaveHeader, sample_rate) == 24);
static_assert(offsetof(WaveHeader, byte_rate) == 28);
static_assert(offsetof(WaveHeader, block_align) == 32);
static_assert(offsetof(WaveHeader, bits_per_sample) == 34);
static_assert(offsetof(WaveHeader, data_tag) == 36);
static_assert(offsetof(WaveHeader, data_length) == 40);

// Copies the tag's four characters (no terminator) to the destination.
void CopyTag(std::string_view tag, char* destination);

// 44100, 22050 or 11025.
bool IsCaptureRate(uint16_t rate);

// The header of a capture of `sectors` sectors before any audio is written: the data length
// that many sectors become, and the RIFF size that goes with it.
WaveHeader MakeWaveHeader(uint16_t rate, ChannelMode mode, bool sixteen_bit, uint32_t sectors);
// Sets the two sizes from the length of the finished file.
void FinishWaveHeader(WaveHeader& header, uint32_t file_length);

// The largest block the program could still take from its heap. Tests lower it to see the
// refusals for want of memory; it starts with plenty.
extern int32_t HeapAvailable;
void ResetWaveGlobals();  // HeapAvailable as at the program's load
int32_t LargestHeapBlock();

// Length of the WAV file that capturing sectors first to last (both included) gives; 0 when the
// memory is too low, the range is empty, the rate is not one of the three, or the length does
// not fit in 32 bits.
int32_t EstimateWaveSize(int32_t first, int32_t last, uint16_t rate, ChannelMode mode, bool sixteen_bit);

// In-place transforms of a buffer and its byte count; each writes from the start forward and
// reads every position before overwriting it.
void SwapFrameBytes(uint8_t* buffer, uint16_t& count);  // each frame's four bytes reversed
void HalveRate(uint8_t* buffer, uint16_t& count);       // every second frame kept
void MixToMono(uint8_t* buffer, uint16_t& count);       // (left + right) / 2, toward zero
void TakeLeft(uint8_t* buffer, uint16_t& count);
void TakeRight(uint8_t* buffer, uint16_t& count);
void To8Bit(uint8_t* buffer, uint16_t& count);  // signed 16-bit to unsigned 8-bit

}  // namespace vandcap
