// The WAV header, the size estimate and the in-place sample transforms.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "wave.h"

namespace vandcap {
namespace {

// The wave globals are reset after each test, so a changed HeapAvailable does not carry into the
// next test.
class WaveTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetWaveGlobals(); }
};

// Frames of (left, right) 16-bit samples as bytes.
std::vector<uint8_t> FrameBytes(std::initializer_list<std::pair<int16_t, int16_t>> frames) {
  std::vector<uint8_t> bytes;
  // The samples are copied in the machine's own byte order, left sample first, 4 bytes a frame.
  for (auto [left, right] : frames) {
    uint8_t b[4];
    std::memcpy(b, &left, 2);
    std::memcpy(b + 2, &right, 2);
    bytes.insert(bytes.end(), b, b + 4);
  }
  return bytes;
}

// The count is in bytes, so half as many 16-bit samples are read back.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, uint16_t count) {
  std::vector<int16_t> samples(count / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST_F(WaveTest, EstimateCountsDataAndHeader) {
  using enum ChannelMode;
  struct Case {
    int32_t first, last;
    uint16_t rate;
    ChannelMode mode;
    bool sixteen;
    int32_t size;
  };
  // clang-format off
  for (const Case& c : {
           // One sector is 2352 bytes, and adding the 44-byte header gives 2396. For 13500
           // sectors, 13500 × 2352 + 44 = 31752044. At 11025 Hz, mono and 8-bit, a sector holds
           // 2352 / 4 / 2 / 2 = 147 bytes, and adding 44 gives 191.
           Case{100, 100, 44100, kStereo, true, 2396},
           Case{0, 13499, 44100, kStereo, true, 31752044},
           Case{7, 7, 11025, kMonoMix, false, 191},
           Case{0, 6749, 22050, kLeftOnly, false, 1984544},
           Case{0, 0, 22050, kRightOnly, true, 588 + 44},
           Case{0, 0, 44100, kStereo, false, 1176 + 44},
           Case{5, 4, 44100, kStereo, true, 0},
           Case{0, 10, 48000, kStereo, true, 0},
           Case{0, 10, 0, kStereo, true, 0},
           Case{INT32_MIN, INT32_MAX, 44100, kStereo, true, 0},  // no 32-bit length
       }) {
    EXPECT_EQ(EstimateWaveSize(c.first, c.last, c.rate, c.mode, c.sixteen), c.size)
        << c.first << ".." << c.last << " at " << c.rate;
  }
  // clang-format on
}

TEST_F(WaveTest, EstimateNeedsSomeHeap) {
  // With less than 10000 bytes of heap the estimate is 0, and 10000 itself is enough.
  HeapAvailable = 9999;
  EXPECT_EQ(EstimateWaveSize(0, 0, 44100, ChannelMode::kStereo, true), 0);
  HeapAvailable = 10000;
  EXPECT_EQ(EstimateWaveSize(0, 0, 44100, ChannelMode::kStereo, true), 2396);
}

TEST_F(WaveTest, HeaderFields) {
  const WaveHeader tagged = MakeWaveHeader(44100, ChannelMode::kStereo, true, 1);
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(&tagged);
  // The tags sit at offsets 0, 8 and 36 of the 44-byte header.
  EXPECT_EQ(std::memcmp(raw, "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(raw + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(std::memcmp(raw + 36, "data", 4), 0);
  EXPECT_EQ(tagged.format_length, 16u);
  EXPECT_EQ(tagged.format, 1);

  struct Case {
    uint16_t rate;
    ChannelMode mode;
    bool sixteen;
    uint32_t sectors;
    uint16_t channels, align, bits;
    uint32_t byte_rate, data_length;
  };
  // The data length is sectors × 2352, divided down by the rate, channel and width settings. For
  // example, 3 × 2352 = 7056, and 7056 / 2 / 2 / 2 = 882; the byte rate is the sample rate times
  // the block align.
  for (const Case& c : {Case{44100, ChannelMode::kStereo, true, 10, 2, 4, 16, 176400, 23520},
                        Case{22050, ChannelMode::kMonoMix, false, 3, 1, 1, 8, 22050, 882},
                        Case{11025, ChannelMode::kRightOnly, true, 2, 1, 2, 16, 22050, 588}}) {
    const WaveHeader h = MakeWaveHeader(c.rate, c.mode, c.sixteen, c.sectors);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.byte_rate, c.byte_rate);
    EXPECT_EQ(h.block_align, c.align);
    EXPECT_EQ(h.bits_per_sample, c.bits);
    EXPECT_EQ(h.data_length, c.data_length);
    EXPECT_EQ(h.riff_size, c.data_length + 36);
  }

  WaveHeader finished = tagged;
  // FinishWaveHeader works from the whole file size: 1044 − 44 = 1000 bytes of data, and 1044 − 8
  // = 1036 for the RIFF size.
  FinishWaveHeader(finished, 1044);
  EXPECT_EQ(finished.riff_size, 1036u);
  EXPECT_EQ(finished.data_length, 1000u);
}

TEST_F(WaveTest, MixToMonoTruncatesTowardZero) {
  // Each pair is summed and halved, truncating toward zero: −3 and 0 give −1, −32768 and −32767
  // give −32767, and −32768 and 32767 give 0.
  auto buffer = FrameBytes({{32767, 32767}, {-32768, -32767}, {-3, 0}, {3, 0}, {-32768, 32767}});
  uint16_t count = 20;
  MixToMono(buffer.data(), count);
  // Two samples become one, so the byte count halves from 20 to 10.
  EXPECT_EQ(count, 10);
  EXPECT_EQ(Samples(buffer, count), (std::vector<int16_t>{32767, -32767, -1, 1, 0}));
}

TEST_F(WaveTest, TakeOneChannel) {
  auto buffer = FrameBytes({{1, -1}, {2, -2}, {3, -3}});
  uint16_t count = 12;
  // Only the left sample of each frame is kept, packed to the front, and the count halves.
  TakeLeft(buffer.data(), count);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(Samples(buffer, count), (std::vector<int16_t>{1, 2, 3}));

  buffer = FrameBytes({{1, -1}, {2, -2}, {3, -3}});
  count = 12;
  TakeRight(buffer.data(), count);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(Samples(buffer, count), (std::vector<int16_t>{-1, -2, -3}));
}

TEST_F(WaveTest, To8BitKeepsTheHighByteUnsigned) {
  // The 8-bit sample is the high byte with its sign bit flipped: 0 gives 0x80, 0x7FFF gives 0xFF,
  // INT16_MIN gives 0x00 and −1 gives 0x7F.
  auto buffer = FrameBytes({{0, 0x7FFF}, {INT16_MIN, -1}});
  uint16_t count = 8;
  To8Bit(buffer.data(), count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4), (std::vector<uint8_t>{0x80, 0xFF, 0x00, 0x7F}));
}

TEST_F(WaveTest, HalveRateKeepsEverySecondFrame) {
  auto buffer = FrameBytes({{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}});
  uint16_t count = 20;
  // From each pair of frames the first is kept; the unpaired fifth frame is dropped, so 20 bytes
  // become 8.
  HalveRate(buffer.data(), count);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(Samples(buffer, count), (std::vector<int16_t>{0, 10, 2, 12}));

  auto single = FrameBytes({{7, 8}});
  count = 4;
  HalveRate(single.data(), count);  // no pair of frames: nothing written
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Samples(single, 4), (std::vector<int16_t>{7, 8}));
}

TEST_F(WaveTest, SwapFrameBytesReversesEachFrame) {
  // Each 4-byte frame is reversed in place; the last two bytes form no frame and stay as they are,
  // and the count does not change.
  std::vector<uint8_t> buffer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint16_t count = 10;  // two whole frames and two loose bytes
  SwapFrameBytes(buffer.data(), count);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 9, 10}));
}

}  // namespace
}  // namespace vandcap
