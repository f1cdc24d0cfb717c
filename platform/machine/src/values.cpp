/*
 * Turns the text values of an INI document into flags and unsigned or signed numbers, and formats
 * log lines, printable texts and hexadecimal numbers. An absent key gives the caller's fallback. A
 * present value in the wrong form goes through Fail, which throws ValueError with the reader's
 * file name, section and key, so no fallback hides it.
 */
#include "values.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "machine/error.h"

namespace machine::values {

namespace {

// Reads decimal, or hexadecimal after 0x or 0X, and the whole text must be digits of that base.
// "0x1F" gives 31. "", "12 ", "-1", a value above 2^64-1 and a bare "0x" give nothing; the bare
// "0x" stays decimal, and parsing stops at the x.
std::optional<uint64_t> ParseUnsigned(const std::string& text) {
  std::string_view s = text;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> Reader::Text(const std::string& section, const std::string& key) const {
  return ini_.Get(section, key);
}

bool Reader::Flag(const std::string& section, const std::string& key, bool fallback) const {
  std::optional<std::string> v = ini_.Get(section, key);
  if (!v) return fallback;
  // Only these exact lowercase spellings count, so "Yes" or "TRUE" reach Fail; Fail throws, so
  // nothing is returned after it.
  if (*v == "yes" || *v == "1" || *v == "on" || *v == "true") return true;
  if (*v == "no" || *v == "0" || *v == "off" || *v == "false") return false;
  Fail(section, key, "expected yes or no, found \"" + *v + "\"");
}

uint64_t Reader::Number(const std::string& section, const std::string& key, uint64_t fallback, uint64_t max) const {
  std::optional<std::string> v = ini_.Get(section, key);
  if (!v) return fallback;
  std::optional<uint64_t> n = ParseUnsigned(*v);
  // A value that parses but is above max fails like one that does not parse, as 300 does with max
  // 255.
  if (!n || *n > max)
    Fail(section, key, "expected a number from 0 to " + std::to_string(max) + ", found \"" + *v + "\"");
  return *n;
}

int64_t Reader::Signed(const std::string& section, const std::string& key, int64_t fallback) const {
  std::optional<std::string> v = ini_.Get(section, key);
  if (!v) return fallback;
  int64_t n = 0;
  // Decimal only, with an optional leading minus; a plus sign, a 0x prefix or surrounding spaces
  // leave characters unread and fail.
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (v->empty() || ec != std::errc() || end != v->data() + v->size())
    Fail(section, key, "expected a number, found \"" + *v + "\"");
  return n;
}

void Reader::Fail(const std::string& section, const std::string& key, const std::string& problem) const {
  throw ValueError(what_ + ": [" + section + "] " + key + ": " + problem, section, key);
}

std::string LogLine(std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds within the current second, taken from the same clock reading as the seconds
  // so that the two agree.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // Appends the milliseconds right after the formatted seconds, as ".007" for 7 ms.
  std::snprintf(stamp + length, sizeof stamp - length, ".%03d", static_cast<int>(ms));
  return std::string(stamp) + " " + Printable(program_invocation_short_name) + "[" + std::to_string(::getpid()) +
         "]: " + Printable(text);
}

std::string Printable(std::string_view text) {
  std::string out;
  // Each byte is judged on its own. Bytes from 0x80 up pass unchanged, so multibyte UTF-8
  // survives, while a tab becomes \x09 and an escape byte \x1B.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Hex(uint64_t v, int digits) {
  char buf[32];
  // digits is a minimum width padded with zeros, so Hex(255, 4) gives "0x00FF"; a value wider than
  // digits is printed in full.
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace machine::values
