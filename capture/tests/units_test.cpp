// The disc-time text, the track's last sector, byte swaps and the number/text conversions.
#include <gtest/gtest.h>

#include "capture_units.h"
#include "fixture.h"

namespace vandcap {
namespace {

// The MSF text is minute:second:frame with two digits each, even though the struct lists frame
// first. SwapLong reverses all four bytes and SwapWord reverses the two.
TEST(CaptureUnits, MsfTextAndSwaps) {
  EXPECT_EQ(MsfText(common::MsfTime{.frame = 5, .second = 0, .minute = 3}), "03:00:05");
  EXPECT_EQ(MsfText(common::MsfTime{.frame = 74, .second = 59, .minute = 12}), "12:59:74");
  EXPECT_EQ(SwapLong(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapLong(0xFF000001u), 0x010000FFu);
  EXPECT_EQ(SwapWord(0x0010), 0x1000);
  EXPECT_EQ(SwapWord(0xAB01), 0x01AB);
}

// Every value gives eight upper-case hex digits with leading zeros, including 0.
TEST(CaptureUnits, HexTextHasEightDigits) {
  struct Case {
    uint32_t value;
    const char* text;
  };
  for (const Case& c :
       {Case{0x1234ABCDu, "1234ABCD"}, Case{0xA00u, "00000A00"}, Case{0xFFFFFFFFu, "FFFFFFFF"}, Case{0u, "00000000"}}) {
    EXPECT_EQ(HexText(c.value), c.text) << c.value;
  }
}

// Spaces around the number are trimmed, but a tab, an inner space or a trailing letter makes the
// result 0.
TEST(CaptureUnits, TextToIntTrimTakesWholeNumbersOnly) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // clang-format off
  for (const Case& c : {
           // A "$" prefix means hex and may follow a sign. Decimal values outside int32 give 0.
           // Hex accepts up to 32 bits, so "$FFFFFFFF" wraps to -1, while nine hex digits give 0.
           Case{" 44100 ", 44100}, Case{"22050", 22050}, Case{"", 0}, Case{"   ", 0}, Case{"4.5", 0},
           Case{"$FF", 255}, Case{"$ff", 255}, Case{"-7", -7}, Case{"+12", 12}, Case{"-$10", -16},
           Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN}, Case{"2147483648", 0},
           Case{"-2147483649", 0}, Case{"99999999999", 0}, Case{"$FFFFFFFF", -1}, Case{"$100000000", 0},
           Case{"$", 0}, Case{"-", 0}, Case{"44 100", 0}, Case{"\t44100", 0}, Case{"12a", 0}, Case{"0x10", 0},
       }) {
    // clang-format on
    EXPECT_EQ(TextToIntTrim(c.text), c.value) << '"' << c.text << '"';
  }
}

// Commas are placed every three digits from the right, and INT32_MIN still comes out whole.
TEST(CaptureUnits, ThousandsTextGroupsFromTheRight) {
  struct Case {
    int32_t value;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{12345, "12,345"}, Case{123456, "123,456"},
        Case{1234567, "1,234,567"}, Case{-999, "-999"}, Case{-1000, "-1,000"}, Case{INT32_MIN, "-2,147,483,648"}}) {
    EXPECT_EQ(ThousandsText(c.value), c.text) << c.value;
  }
}

class TrackLastLbaTest : public common::testing::AccessTest {};

TEST_F(TrackLastLbaTest, LastSectorBeforeTheNextTrackOrTheLeadOut) {
  auto d = common::testing::Drive('D');
  // The tracks start at sectors 0, 1000 and 3000, so each track's last sector is the next track's
  // start minus 1, and for the last track the lead-out at 3500 minus 1.
  d.disc = cdrom::DiscBuilder().AddAudioTrack(1000).AddAudioTrack(2000).AddAudioTrack(500).Build();
  OpenWith({d});
  struct Case {
    uint8_t track;
    int32_t last;
  };
  // Track 0 and any number beyond the highest track give 0.
  for (const Case& c : {Case{1, 999}, Case{2, 2999}, Case{3, 3499}, Case{0, 0}, Case{4, 0}, Case{255, 0}}) {
    EXPECT_EQ(DrvTrackLastLba(c.track), c.last) << int{c.track};
  }

  // A disc that starts at track 3: track 2 lies below the lowest.
  cd().InsertDisc('D', cdrom::DiscBuilder().FirstTrackNumber(3).AddAudioTrack(100).AddAudioTrack(100).Build());
  // Here the tracks begin at 0 and 100, so track 3 ends at 99 and track 4 ends at the lead-out 200
  // minus 1.
  EXPECT_EQ(DrvTrackLastLba(2), 0);
  EXPECT_EQ(DrvTrackLastLba(3), 99);
  EXPECT_EQ(DrvTrackLastLba(4), 199);
}

TEST_F(TrackLastLbaTest, RefusedRequestsGiveZero) {
  auto d = common::testing::Drive('D');
  // The disc reports tracks 1 to 5 but holds two: asking for track 3's start fails.
  d.disc = cdrom::DiscBuilder().AddAudioTrack(200).AddAudioTrack(200).ReportTrackRange(1, 5).Build();
  OpenWith({d});
  // Track 1 ends before track 2's start. Track 2 needs track 3's start, which the drive refuses,
  // so the result is 0.
  EXPECT_EQ(DrvTrackLastLba(1), 199);
  EXPECT_EQ(DrvTrackLastLba(2), 0);

  // Once the drive faults that request, even a track that worked before gives 0.
  cd().SetFault(cdrom::Fault{.command = 3, .control_code = 10, .kind = cdrom::FaultKind::kError});
  EXPECT_EQ(DrvTrackLastLba(1), 0);
}

}  // namespace
}  // namespace vandcap
