// The drive access layer's arithmetic, tables and text rules, which need no drive.
#include <gtest/gtest.h>

#include <cstring>

#include "common/driver.h"
#include "common/models.h"
#include "common/text_utils.h"
#include "common/toc.h"

namespace {

using namespace common;

MsfAddress Msf(uint8_t m, uint8_t s, uint8_t f) { return MsfAddress{f, s, m, 0}; }

TEST(DiscTime, ConversionsBetweenSectorsFramesAndTimes) {
  EXPECT_EQ(MsfToLba(Msf(0, 2, 0)), 0);
  EXPECT_EQ(MsfToLba(Msf(0, 0, 0)), -150);
  EXPECT_EQ(MsfToLba(Msf(45, 30, 12)), 45 * 4500 + 30 * 75 + 12 - 150);
  EXPECT_EQ(MsfToFrames(Msf(1, 0, 0)), 4500);

  struct Case { int32_t frames; MsfTime want; };
  for (const Case& c : {Case{4500, {0, 0, 1}}, Case{74, {74, 0, 0}}, Case{13500, {0, 0, 3}},
                        Case{4574, {74, 0, 1}}}) {
    MsfTime t{9, 9, 9};
    FramesToMsf(c.frames, t);
    EXPECT_EQ(t.frame, c.want.frame) << c.frames;
    EXPECT_EQ(t.second, c.want.second) << c.frames;
    EXPECT_EQ(t.minute, c.want.minute) << c.frames;
  }
  MsfTime t{};
  LbaToMsf(0, t);
  EXPECT_EQ(t.frame, 0);
  EXPECT_EQ(t.second, 2);
  EXPECT_EQ(t.minute, 0);
  // Only the three time bytes are written.
  uint8_t four[4] = {0xEE, 0xEE, 0xEE, 0x77};
  LbaToMsf(4350, *reinterpret_cast<MsfTime*>(four));
  EXPECT_EQ(four[2], 1);
  EXPECT_EQ(four[3], 0x77);
}

TEST(DiscTime, SwapMsfOrderLeavesTheMinuteInByteThree) {
  uint8_t time[4] = {12, 34, 56, 0};  // minute, second, frame, 0
  SwapMsfOrder(time);
  EXPECT_EQ(time[0], 56);
  EXPECT_EQ(time[1], 34);
  EXPECT_EQ(time[2], 12);
  EXPECT_EQ(time[3], 12);
}

TEST(DriveBytes, VersionTextEndsAtDollarOrElseAtNul) {
  DriveBytesBlock block{};
  auto version = [&](const char* text, std::size_t n) {
    std::memset(block.drive_bytes.version, 'x', sizeof block.drive_bytes.version);
    std::memcpy(block.drive_bytes.version, text, n);
    return VersionFromDriveBytes(block);
  };
  EXPECT_EQ(version("1.64$ build 7", 13), "1.64");
  EXPECT_EQ(version("$1.64", 5), "");
  EXPECT_EQ(version("1.64a$", 6), "1.64a");
  EXPECT_EQ(version("1.64\0zz", 7), "1.64");
  EXPECT_EQ(version("12345678901234567890", 20), "12345678901234567890");

  EXPECT_TRUE(DrvVersionOk("1.64"));
  EXPECT_TRUE(DrvVersionOk("V1.64a"));
  EXPECT_FALSE(DrvVersionOk("1.6"));
  EXPECT_FALSE(DrvVersionOk(""));
  EXPECT_FALSE(DrvVersionOk("1.63"));
}

TEST(ModelText, SplitsModelAndRevisionByTheirExactRules) {
  struct Case { const char* text; const char* model; const char* revision; uint8_t cls; };
  const Case cases[] = {
      {"VN-TOBIN DR12", "VN-TOBIN", "DR12", 6},
      {"VN-UMBA 1.00 ", "VN-UMBA", "1.00", 7},
      {"VN-SAVO   2.1", "VN-SAVO", "2.1", 5},       // blanks around the revision are trimmed
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM", "ABCDE", 4},  // no blank: all 13 as model
      {"vn-umba 1.00 ", "vn-umba", "1.00", 4},       // case matters
      {"AB 1234567890", "AB0", "12345", 4},          // a short model keeps the tail past 10
  };
  for (const Case& c : cases) {
    char text[13];
    std::memcpy(text, c.text, 13);
    std::string model, revision;
    SplitModelText(text, model, revision);
    EXPECT_EQ(model, c.model) << c.text;
    EXPECT_EQ(revision, c.revision) << c.text;
    EXPECT_EQ(ClassOfModel(model), c.cls) << c.text;
  }
}

TEST(Models, ClassesGiveTheirSpeedRowsAndSpindownRule) {
  struct Case { uint8_t cls; int rows; const char* first; uint8_t first_code; };
  const Case cases[] = {{1, 3, "6X (900kps) *", 0x04}, {2, 3, "4X (600kps) *", 0x04},
                        {3, 3, "4.5X (676kps) ", 0x04}, {4, 1, "2.2X (335kps) ", 0x04},
                        {5, 4, "8X (1200kps) *", 0x04}, {6, 3, "4X (600kps) *", 0x00},
                        {7, 5, "12X (1800kps)", 0x05}};
  for (const Case& c : cases) {
    EXPECT_EQ(SpeedCount[c.cls - 1], c.rows);
    EXPECT_STREQ(SpeedRowOf(c.cls, 1).text, c.first);
    EXPECT_EQ(SpeedRowOf(c.cls, 1).code, c.first_code);
    if (c.rows < kMaxSpeedRows) {
      EXPECT_STREQ(SpeedRowOf(c.cls, c.rows + 1).text, "");
    }
  }
  EXPECT_EQ(SpeedRowOf(6, 2).code, 0x20);
  EXPECT_EQ(SpeedRowOf(6, 3).code, 0x10);
  EXPECT_EQ(SpindownTable.size(), 7u);
  EXPECT_STREQ(SpindownTable[2].text, "2 minutes *");
  EXPECT_EQ(SpindownTable[2].code, 0x0B);
  EXPECT_EQ(SpindownTable[6].code, 0x0F);
  for (const ModelRow& row : ModelTable) EXPECT_EQ(ClassOfModel(row.model), row.model_class);
}

TEST(TextUtils, RingNumbersCaseAndBlanks) {
  StrRingReset();
  const char* first = StrToPCharRing("one");
  StrToPCharRing("two");
  StrToPCharRing("three");
  const char* fourth = StrToPCharRing("four");
  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(fourth, "four");
  EXPECT_EQ(StrToPCharRing("five"), first);  // the fifth call reuses slot 1
  EXPECT_STREQ(first, "five");
  EXPECT_EQ(RingIndex, 1);

  std::string path(255, 'P');  // the longest program text fits whole
  EXPECT_EQ(std::string(StrToPCharRing(path)), path);
  std::string too_long(300, 'Q');
  EXPECT_EQ(std::strlen(StrToPCharRing(too_long)), 255u);

  EXPECT_EQ(IntToText(-7), "-7");
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(ZeroPadNumber(5, 2), "05");
  EXPECT_EQ(ZeroPadNumber(0, 2), "00");
  EXPECT_EQ(ZeroPadNumber(45, 2), "45");
  EXPECT_EQ(ZeroPadNumber(123, 2), "12");
  EXPECT_EQ(UpperText("c:\\cdrom\\vandrel.exe /a \xe4"), "C:\\CDROM\\VANDREL.EXE /A \xe4");
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
}

}  // namespace
