// The drive access layer's arithmetic, tables and text rules, which need no drive.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "common/driver.h"
#include "common/models.h"
#include "common/text_utils.h"
#include "common/toc.h"
#include "dos/control.h"
#include "test_support/assertions.h"

namespace common {
namespace {

// MsfAddress stores frame, second, minute and a spare byte, the reverse of reading order, so this
// helper takes them in reading order.
MsfAddress Msf(uint8_t m, uint8_t s, uint8_t f) { return MsfAddress{f, s, m, 0}; }

TEST(DiscTime, ConversionsBetweenSectorsFramesAndTimes) {
  EXPECT_EQ(MsfToLba(Msf(0, 2, 0)), 0);
  EXPECT_EQ(MsfToLba(Msf(0, 0, 0)), -150);
  // 45:30:12 is 45 × 4500 + 30 × 75 + 12 frames, less the 150-frame offset.
  EXPECT_EQ(MsfToLba(Msf(45, 30, 12)), 45 * 4500 + 30 * 75 + 12 - 150);
  EXPECT_EQ(MsfToFrames(Msf(1, 0, 0)), 4500);

  struct Case {
    int32_t frames;
    MsfTime want;
  };
  // Each want is listed frame, second, minute. 4574 frames is 1 minute and 74 frames, and 13500 is
  // exactly 3 minutes.
  for (const Case& c : {Case{4500, {0, 0, 1}}, Case{74, {74, 0, 0}}, Case{13500, {0, 0, 3}}, Case{4574, {74, 0, 1}}}) {
    // Starting every field at 9 shows that all three are overwritten.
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
  // 4350 + 150 = 4500 frames is 01:00:00, so byte 2, the minute, becomes 1 while byte 3 keeps
  // 0x77.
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
    // The field is filled with 'x' first, so text that is not cut where expected would show the
    // filler.
    std::memset(block.drive_bytes.version, 'x', sizeof block.drive_bytes.version);
    std::memcpy(block.drive_bytes.version, text, n);
    return VersionFromDriveBytes(block);
  };
  // A '$' ends the version text, so a leading '$' gives the empty text.
  EXPECT_EQ(version("1.64$ build 7", 13), "1.64");
  EXPECT_EQ(version("$1.64", 5), "");
  EXPECT_EQ(version("1.64a$", 6), "1.64a");
  // Without a '$', a NUL ends the text.
  EXPECT_EQ(version("1.64\0zz", 7), "1.64");
  // Twenty characters with neither marker come back whole.
  EXPECT_EQ(version("12345678901234567890", 20), "12345678901234567890");

  EXPECT_TRUE(DrvVersionOk("1.64"));
  EXPECT_TRUE(DrvVersionOk("V1.64a"));
  EXPECT_FALSE(DrvVersionOk("1.6"));
  EXPECT_FALSE(DrvVersionOk(""));
  EXPECT_FALSE(DrvVersionOk("1.63"));
}

TEST(ModelText, SplitsModelAndRevisionByTheirExactRules) {
  struct Case {
    const char* text;
    const char* model;
    const char* revision;
    uint8_t cls;
  };
  // clang-format off
  const Case cases[] = {
      {"VN-TOBIN DR12", "VN-TOBIN", "DR12", 6},
      {"VN-UMBA 1.00 ", "VN-UMBA", "1.00", 7},
      {"VN-SAVO   2.1", "VN-SAVO", "2.1", 5},          // blanks around the revision are trimmed
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKLM", "ABCDE", 4},  // no blank: all 13 as model
      {"vn-umba 1.00 ", "vn-umba", "1.00", 4},         // case matters
      {"AB 1234567890", "AB0", "12345", 4},            // a short model keeps the tail past 10
  };
  // clang-format on
  for (const Case& c : cases) {
    // Exactly 13 bytes are copied with no terminator, as the drive information holds them.
    char text[13];
    std::memcpy(text, c.text, 13);
    std::string model, revision;
    SplitModelText(text, model, revision);
    EXPECT_EQ(model, c.model) << c.text;
    EXPECT_EQ(revision, c.revision) << c.text;
    EXPECT_EQ(ClassOfModel(model), c.cls) << c.text;
  }
}

// The tables as the drives' makers list them, written out here entry by entry.
TEST(Models, ModelTableGivesEachModelItsClass) {
  struct Case {
    const char* model;
    uint8_t cls;
  };
  const Case expected[] = {{"VN-KAMO", 1}, {"VN-LIRA", 2},  {"VN-NOKA", 2}, {"VN-PELO", 3}, {"VN-RUSK", 5},
                           {"VN-SAVO", 5}, {"VN-TOBIN", 6}, {"VN-UMBA", 7}, {"VN-WEKO", 7}};
  ASSERT_EQ(ModelTable.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(ModelTable[i].model, expected[i].model) << "row " << i + 1;
    EXPECT_EQ(ClassOfModel(expected[i].model), expected[i].cls) << expected[i].model;
  }
  // Trailing blanks, lower case and the empty name all miss the table and give class 4.
  for (const char* other : {"VN-XYZ", "vn-kamo", "VN-KAMO ", ""}) EXPECT_EQ(ClassOfModel(other), 4) << other;
}

TEST(Models, SpeedTableRowByRow) {
  struct Row {
    const char* text;
    uint8_t code;
  };
  // clang-format off
  const std::vector<std::vector<Row>> expected = {
      {{"6X (900kps) *", 0x04}, {"4X (600kps)", 0x02}, {"1X (150kps)", 0x00}},
      {{"4X (600kps) *", 0x04}, {"2X (300kps)", 0x01}, {"1X (150kps)", 0x00}},
      {{"4.5X (676kps) ", 0x04}, {"2X (300kps)", 0x01}, {"1X (150kps)", 0x00}},
      {{"2.2X (335kps) ", 0x04}},
      {{"8X (1200kps) *", 0x04}, {"4X (600kps)", 0x02}, {"2X (300kps)", 0x01}, {"1X (150kps)", 0x00}},
      {{"4X (600kps) *", 0x00}, {"2X (300kps)", 0x20}, {"1X (150kps)", 0x10}},
      {{"12X (1800kps)", 0x05}, {"8X (1200kps)", 0x04}, {"4X (600kps)", 0x02}, {"2X (300kps)", 0x01},
       {"1X (150kps)", 0x00}},
  };
  // clang-format on
  for (uint8_t cls = 1; cls <= kModelClassCount; ++cls) {
    const auto& rows = expected[cls - 1];
    EXPECT_EQ(SpeedCount[cls - 1], static_cast<int>(rows.size())) << "class " << int(cls);
    // Rows past a class's count must read as empty text with code 0, up to kMaxSpeedRows.
    for (int row = 1; row <= kMaxSpeedRows; ++row) {
      const Row want = row <= static_cast<int>(rows.size()) ? rows[row - 1] : Row{"", 0};
      EXPECT_STREQ(SpeedRowOf(cls, row).text, want.text) << "class " << int(cls) << " row " << row;
      EXPECT_EQ(SpeedRowOf(cls, row).code, want.code) << "class " << int(cls) << " row " << row;
    }
  }
}

TEST(Models, SpindownTableRowByRow) {
  const SpeedRow expected[] = {{"infinite", 0x00},  {"1 minute", 0x0A},   {"2 minutes *", 0x0B}, {"4 minutes", 0x0C},
                               {"8 minutes", 0x0D}, {"16 minutes", 0x0E}, {"32 minutes", 0x0F}};
  ASSERT_EQ(SpindownTable.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(SpindownTable[i].text, expected[i].text) << "row " << i + 1;
    EXPECT_EQ(SpindownTable[i].code, expected[i].code) << expected[i].text;
  }
}

TEST(TextUtils, RingNumbersCaseAndBlanks) {
  // The reset puts RingIndex at 0, so the first call uses slot 1. The fifth call wraps back to
  // slot 1 and overwrites "one" through the same pointer.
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

  // 255 characters plus the NUL fill a slot exactly, so 300 characters are cut to 255.
  std::string path(255, 'P');  // the longest program text fits whole
  EXPECT_EQ(std::string(StrToPCharRing(path)), path);
  std::string too_long(300, 'Q');
  EXPECT_EQ(std::strlen(StrToPCharRing(too_long)), 255u);

  EXPECT_EQ(IntToText(-7), "-7");
  EXPECT_EQ(IntToText(0), "0");
  // The lowest int32_t is written as -2147483647 - 1 because 2147483648 does not fit as a literal
  // int.
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(ZeroPadNumber(5, 2), "05");
  EXPECT_EQ(ZeroPadNumber(0, 2), "00");
  EXPECT_EQ(ZeroPadNumber(45, 2), "45");
  EXPECT_EQ(ZeroPadNumber(123, 2), "12");
  // Only a to z change case; the byte 0xE4 and the punctuation stay as they are.
  EXPECT_EQ(UpperText("c:\\cdrom\\vandrel.exe /a \xe4"), "C:\\CDROM\\VANDREL.EXE /A \xe4");
  EXPECT_EQ(TrimSpaces("   "), "");
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  // Only blanks are trimmed; tabs at either end stay.
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
}

}  // namespace

namespace {

TEST(FileUtils, PresenceCountsHiddenFilesAndDirectoriesAndDeletionNeverFails) {
  // mkdtemp replaces the six X characters with a unique name and creates the folder, which is then
  // mapped as drive C.
  std::string folder = ::testing::TempDir() + "common-files-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  dos::control::Reset();
  dos::control::MapDrive('C', folder);
  uint16_t handle = 0;
  ASSERT_HEX_EQ(dos::CreateFile("C:\\HIDDEN.TXT", dos::kAttrHidden, handle), dos::kErrorNone);
  dos::CloseFile(handle);
  ASSERT_HEX_EQ(dos::MakeDirectory("C:\\SUBDIR"), dos::kErrorNone);
  ASSERT_HEX_EQ(dos::CreateFile("C:\\LOCKED.TXT", dos::kAttrReadOnly, handle), dos::kErrorNone);
  dos::CloseFile(handle);

  EXPECT_TRUE(common::FileIsPresent("C:\\HIDDEN.TXT"));
  EXPECT_TRUE(common::FileIsPresent("C:\\SUBDIR"));
  EXPECT_FALSE(common::FileIsPresent("C:\\NONE.TXT"));
  // A drive letter that is not mapped also reads as absent rather than failing.
  EXPECT_FALSE(common::FileIsPresent("Q:\\NONE.TXT"));

  common::DeleteNamedFile("C:\\HIDDEN.TXT");
  common::DeleteNamedFile("C:\\LOCKED.TXT");  // read-only: stays, silently
  // Deleting a file that does not exist is ignored as well.
  common::DeleteNamedFile("C:\\NONE.TXT");
  EXPECT_FALSE(common::FileIsPresent("C:\\HIDDEN.TXT"));
  EXPECT_TRUE(common::FileIsPresent("C:\\LOCKED.TXT"));

  // The drive is unmapped before its folder is removed, so no DOS state points into a deleted
  // directory.
  dos::control::Reset();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace common
