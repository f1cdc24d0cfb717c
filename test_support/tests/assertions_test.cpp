/*
 * Checks the messages that the hex and byte assertions print. Each EXPECT_NONFATAL_FAILURE or
 * EXPECT_FATAL_FAILURE runs one assertion, expects it to fail, and passes only when the failure
 * message contains the given text.
 */
#include "test_support/assertions.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {
namespace {

// Named constants, so that the message shows their names as the source text of each value.
constexpr uint16_t kDone = 0x0100;
constexpr uint16_t kNotReady = 0x8102;
constexpr uint8_t kPending = 0x00;
constexpr uint8_t kError = 0x04;

TEST(HexAssertionTest, WordsAndBytesShowInHexAtTheirWidth) {
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(kNotReady, kDone),
                          "  kNotReady\n    Which is: 8102h\n  kDone\n    Which is: 0100h");
  // A uint8_t value under test gives two digits, so 4 prints as 04h.
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(kError, kPending), "Which is: 04h\n  kPending\n    Which is: 00h");
  // The width follows the value under test: an expected value that C++ widened stays a byte.
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(kError, kPending | 1), "Which is: 04h\n  kPending | 1\n    Which is: 01h");
  // The fatal form is checked as well. kDone | 0x8000 is an int, but the width follows the
  // uint16_t under test, so it prints as 8100h.
  EXPECT_FATAL_FAILURE(ASSERT_HEX_EQ(kDone, kDone | 0x8000), "Which is: 0100h\n  kDone | 0x8000\n    Which is: 8100h");
  // 0x12345 needs five digits, more than the four-digit minimum, so all five are shown.
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(uint32_t{0x12345}, 0), "Which is: 12345h");
  // Values whose bits are the same show the values as well.
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(int16_t{-1}, uint16_t{0xFFFF}), "Which is: FFFFh (-1)\n");
  // -1 as a 32-bit unsigned value also prints as FFFFFFFFh, so both sides add their decimal
  // values; the checked text is the expected side's.
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(uint32_t{0xFFFFFFFF}, -1), "Which is: FFFFFFFFh (-1)");
}

// std::cmp_equal compares values across types and signedness, so equal numbers of any integer type
// pass.
TEST(HexAssertionTest, EqualValuesOfAnyIntegerTypePass) {
  EXPECT_HEX_EQ(kDone, 0x0100);
  EXPECT_HEX_EQ(kError, uint64_t{4});
  ASSERT_HEX_EQ(int16_t{-1}, -1);
  // With ==, -1 would be converted to 0xFFFFFFFF and pass; cmp_equal keeps them different.
  EXPECT_NONFATAL_FAILURE(EXPECT_HEX_EQ(uint32_t{0xFFFFFFFF}, -1), "FFFFFFFFh");  // no wrap-around
}

const std::vector<uint8_t> kSound = {1, 2, 3, 4};

TEST(BytesAssertionTest, SaysTheSizesAndTheFirstByteThatDiffers) {
  // Index 2, the third byte, is the first that differs: 03h against FEh.
  EXPECT_NONFATAL_FAILURE(EXPECT_BYTES_EQ(kSound, (std::vector<uint8_t>{1, 2, 0xFE, 4})),
                          "Which holds 4 bytes\n  First difference at byte 2: 03h against FEh");
  // The expected run ends at index 2, where the actual one still holds 03h.
  EXPECT_NONFATAL_FAILURE(EXPECT_BYTES_EQ(kSound, (std::vector<uint8_t>{1, 2})),
                          "Which holds 2 bytes\n  First difference at byte 2: 03h against the end of");
  // An end is named by the source text of that side's argument.
  EXPECT_NONFATAL_FAILURE(EXPECT_BYTES_EQ(std::string("AB"), std::string("ABC")),
                          "First difference at byte 2: the end of std::string(\"AB\") against 43h");
}

TEST(BytesAssertionTest, EqualRunsOfBytesOrCharsPass) {
  EXPECT_BYTES_EQ(kSound, (std::vector<uint8_t>{1, 2, 3, 4}));
  // chars and uint8_t are compared as plain bytes.
  EXPECT_BYTES_EQ(std::string("\x01\x02\x03\x04"), kSound);
  // Two empty runs pass, because the mismatch search stops at both ends at once.
  EXPECT_BYTES_EQ(std::string(), std::vector<uint8_t>());
}

}  // namespace
}  // namespace test_support
