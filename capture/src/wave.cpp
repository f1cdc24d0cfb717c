/*
 * Lays out the 44-byte WAV header, estimates a capture's file size from a sector count, and
 * supplies the in-place transforms that ConvertChunk chains. Each transform rewrites the buffer
 * from its start and stores the new byte count back through count. HeapAvailable is a settable
 * value that LargestHeapBlock returns and EstimateWaveSize checks.
 */
#include "wave.h"

#include <cstring>
#include <limits>

#include "capture_units.h"

namespace vandcap {

int32_t HeapAvailable = std::numeric_limits<int32_t>::max();

void ResetWaveGlobals() { HeapAvailable = std::numeric_limits<int32_t>::max(); }

int32_t LargestHeapBlock() { return HeapAvailable; }

void CopyTag(std::string_view tag, char* destination) { std::memcpy(destination, tag.data(), 4); }

bool IsCaptureRate(uint16_t rate) { return rate == 44100 || rate == 22050 || rate == 11025; }

namespace {

uint16_t Channels(ChannelMode mode) { return mode == ChannelMode::kStereo ? 2 : 1; }
uint16_t BytesPerSample(bool sixteen_bit) { return sixteen_bit ? 2 : 1; }
uint32_t ByteRate(uint16_t rate, ChannelMode mode, bool sixteen_bit) {
  return uint32_t{rate} * BytesPerSample(sixteen_bit) * Channels(mode);
}

int16_t Sample(const uint8_t* at) {
  int16_t value;
  std::memcpy(&value, at, 2);
  return value;
}
void PutSample(uint8_t* at, int16_t value) { std::memcpy(at, &value, 2); }

// Writes one 16-bit sample per frame, chosen from the frame's two samples.
template <typename Pick>
void OneSamplePerFrame(uint8_t* buffer, uint16_t& count, Pick pick) {
  const uint16_t frames = count / kFrameBytes;
  for (uint16_t k = 0; k < frames; ++k) {
    const uint8_t* frame = buffer + k * kFrameBytes;
    PutSample(buffer + k * 2, pick(Sample(frame), Sample(frame + 2)));
  }
  // Four bytes per frame become two, so 16 bytes (4 frames) become 8.
  count = static_cast<uint16_t>(count / 2);
}

}  // namespace

WaveHeader MakeWaveHeader(uint16_t rate, ChannelMode mode, bool sixteen_bit, uint32_t sectors) {
  WaveHeader h{};
  CopyTag("RIFF", h.riff_tag);
  CopyTag("WAVE", h.wave_tag);
  CopyTag("fmt ", h.format_tag);
  CopyTag("data", h.data_tag);
  h.format_length = 16;
  h.format = 1;
  h.channels = Channels(mode);
  h.sample_rate = rate;
  h.byte_rate = ByteRate(rate, mode, sixteen_bit);
  h.block_align = static_cast<uint16_t>(BytesPerSample(sixteen_bit) * h.channels);
  h.bits_per_sample = sixteen_bit ? 16 : 8;
  // Bytes per sector times sectors; the division is exact for every accepted format, e.g. 176400 /
  // 75 = 2352 at 44100 Hz stereo 16-bit, and 11025 / 75 = 147 at 11025 Hz mono 8-bit.
  h.data_length = h.byte_rate / kSectorsPerSecond * sectors;
  h.riff_size = h.data_length + 36;
  return h;
}

void FinishWaveHeader(WaveHeader& header, uint32_t file_length) {
  // 44 header bytes precede the data; the RIFF size leaves out the tag and the size field, 8
  // bytes.
  header.data_length = file_length - sizeof(WaveHeader);
  header.riff_size = file_length - 8;
}

int32_t EstimateWaveSize(int32_t first, int32_t last, uint16_t rate, ChannelMode mode, bool sixteen_bit) {
  if (LargestHeapBlock() < 10000) return 0;
  if (last < first || !IsCaptureRate(rate)) return 0;
  const int64_t sectors = int64_t{last} - first + 1;
  // Worked in 64 bits so a long range cannot wrap: 75 sectors at 44100 Hz stereo 16-bit give 2352
  // * 75 + 44 = 176444.
  const int64_t size = int64_t{ByteRate(rate, mode, sixteen_bit) / kSectorsPerSecond} * sectors + 44;
  return size > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(size);
}

void SwapFrameBytes(uint8_t* buffer, uint16_t& count) {
  for (uint16_t k = 0; k < count / kFrameBytes; ++k) {
    uint32_t frame;
    std::memcpy(&frame, buffer + k * kFrameBytes, 4);
    frame = SwapLong(frame);
    std::memcpy(buffer + k * kFrameBytes, &frame, 4);
  }
}

void HalveRate(uint8_t* buffer, uint16_t& count) {
  // An odd last frame is dropped: 12 bytes (3 frames) leave 4.
  const uint16_t pairs = count / (2 * kFrameBytes);
  for (uint16_t k = 0; k < pairs; ++k)
    std::memmove(buffer + k * kFrameBytes, buffer + 2 * k * kFrameBytes, kFrameBytes);
  count = static_cast<uint16_t>(pairs * kFrameBytes);
}

void MixToMono(uint8_t* buffer, uint16_t& count) {
  OneSamplePerFrame(buffer, count,
                    [](int16_t left, int16_t right) { return static_cast<int16_t>((int32_t{left} + right) / 2); });
}

void TakeLeft(uint8_t* buffer, uint16_t& count) {
  OneSamplePerFrame(buffer, count, [](int16_t left, int16_t) { return left; });
}

void TakeRight(uint8_t* buffer, uint16_t& count) {
  OneSamplePerFrame(buffer, count, [](int16_t, int16_t right) { return right; });
}

void To8Bit(uint8_t* buffer, uint16_t& count) {
  const uint16_t samples = count / 2;
  // Keeps each sample's high byte (the odd one, little-endian) and flips its top bit: 0x8000
  // becomes 0x00, 0 becomes 0x80, 0x7FFF becomes 0xFF.
  for (uint16_t k = 0; k < samples; ++k) buffer[k] = static_cast<uint8_t>(buffer[2 * k + 1] ^ 0x80);
  count = samples;
}

}  // namespace vandcap
