// Assertions whose failures show the PC's values as its documentation writes them, in hex.
//
// EXPECT_HEX_EQ compares integers as EXPECT_EQ does; meant for the words and bytes that the PC's
// interfaces report (a device request's status word, an ASPI request's status byte, a DOS error
// code), it says "Which is: 8102h" where EXPECT_EQ would say 33026.
//
// EXPECT_BYTES_EQ compares two runs of bytes (a vector of bytes, a string) and says where they
// part: both sizes and the first byte that differs, where EXPECT_EQ would print the first few
// dozen bytes of each, and EXPECT_TRUE(a == b) only "false".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace test_support {

// "8102h", "04h": upper-case digits, at least `digits` of them.
template <std::integral T>
std::string HexText(T value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llXh", digits,
                static_cast<unsigned long long>(static_cast<std::make_unsigned_t<T>>(value)));
  return text;
}

// The predicate-formatter behind EXPECT_HEX_EQ: both values are shown with two digits when the
// value under test is a byte, else with four (a wider value shows all its digits).
template <std::integral Actual, std::integral Expected>
::testing::AssertionResult HexEqual(const char* actual_text, const char* expected_text, Actual actual,
                                    Expected expected) {
  if (std::cmp_equal(actual, expected)) return ::testing::AssertionSuccess();
  const int digits = sizeof(Actual) == 1 ? 2 : 4;
  std::string actual_hex = HexText(actual, digits);
  std::string expected_hex = HexText(expected, digits);
  if (actual_hex == expected_hex) {
    // The same bits in a signed and an unsigned value (-1 and FFFFh): the values tell them apart.
    actual_hex += " (" + std::to_string(actual) + ")";
    expected_hex += " (" + std::to_string(expected) + ")";
  }
  return ::testing::AssertionFailure() << "Expected equality of these values:\n  " << actual_text
                                       << "\n    Which is: " << actual_hex << "\n  " << expected_text
                                       << "\n    Which is: " << expected_hex;
}

// The predicate-formatter behind EXPECT_BYTES_EQ; takes anything that a span of bytes or chars
// is made from.
template <class Actual, class Expected>
::testing::AssertionResult SameBytes(const char* actual_text, const char* expected_text, const Actual& actual,
                                     const Expected& expected) {
  static_assert(sizeof(*std::data(actual)) == 1 && sizeof(*std::data(expected)) == 1, "runs of bytes only");
  const std::span<const std::byte> a = std::as_bytes(std::span(std::data(actual), std::size(actual)));
  const std::span<const std::byte> e = std::as_bytes(std::span(std::data(expected), std::size(expected)));
  const auto [at_a, at_e] = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
  if (at_a == a.end() && at_e == e.end()) return ::testing::AssertionSuccess();
  auto byte = [](auto at, auto end, const char* text) {
    return at == end ? std::string("the end of ") + text : HexText(std::to_integer<uint8_t>(*at), 2);
  };
  return ::testing::AssertionFailure() << "Expected the same bytes:\n  " << actual_text << "\n    Which holds "
                                       << a.size() << " bytes\n  " << expected_text << "\n    Which holds " << e.size()
                                       << " bytes\n  First difference at byte " << (at_a - a.begin()) << ": "
                                       << byte(at_a, a.end(), actual_text) << " against "
                                       << byte(at_e, e.end(), expected_text);
}

}  // namespace test_support

#define EXPECT_HEX_EQ(actual, expected) EXPECT_PRED_FORMAT2(::test_support::HexEqual, actual, expected)
#define ASSERT_HEX_EQ(actual, expected) ASSERT_PRED_FORMAT2(::test_support::HexEqual, actual, expected)
#define EXPECT_BYTES_EQ(actual, expected) EXPECT_PRED_FORMAT2(::test_support::SameBytes, actual, expected)
#define ASSERT_BYTES_EQ(actual, expected) ASSERT_PRED_FORMAT2(::test_support::SameBytes, actual, expected)
