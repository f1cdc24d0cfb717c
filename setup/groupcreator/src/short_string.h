// A length-prefixed string of at most 255 characters: one length byte and the text, 256 bytes in
// all. Whatever would lie beyond 255 characters is cut.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mkgrpvd {

class ShortString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  ShortString() = default;
  ShortString(std::string_view text) { Insert(0, text); }                        // NOLINT: texts convert freely
  ShortString(const char* text) : ShortString(std::string_view(text)) {}         // NOLINT
  ShortString(const std::string& text) : ShortString(std::string_view(text)) {}  // NOLINT

  std::size_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  std::string_view View() const { return {text_.data(), length_}; }
  char Last() const { return length_ == 0 ? '\0' : text_[length_ - 1]; }

  // Deletes `count` characters from index `at` (0-based); what lies beyond the end is ignored.
  void Delete(std::size_t at, std::size_t count) {
    if (at >= length_) return;
    count = std::min(count, length_ - at);
    std::copy(text_.begin() + static_cast<std::ptrdiff_t>(at + count), text_.begin() + length_,
              text_.begin() + static_cast<std::ptrdiff_t>(at));
    length_ = static_cast<uint8_t>(length_ - count);
  }

  // Inserts `text` at index `at` (at most the length); the string stays within 255 characters.
  // Returns the number of inserted characters that were kept.
  std::size_t Insert(std::size_t at, std::string_view text) {
    at = std::min<std::size_t>(at, length_);
    const std::size_t inserted = std::min(text.size(), kMaxLength - at);
    const std::size_t tail = std::min<std::size_t>(length_ - at, kMaxLength - at - inserted);
    std::copy_backward(text_.begin() + static_cast<std::ptrdiff_t>(at),
                       text_.begin() + static_cast<std::ptrdiff_t>(at + tail),
                       text_.begin() + static_cast<std::ptrdiff_t>(at + inserted + tail));
    std::copy_n(text.begin(), inserted, text_.begin() + static_cast<std::ptrdiff_t>(at));
    length_ = static_cast<uint8_t>(at + inserted + tail);
    return inserted;
  }

  ShortString operator+(std::string_view text) const {
    ShortString joined = *this;
    joined.Insert(joined.length_, text);
    return joined;
  }

  bool operator==(std::string_view text) const { return View() == text; }

 private:
  uint8_t length_ = 0;
  std::array<char, kMaxLength> text_{};
};

static_assert(sizeof(ShortString) == 256);

}  // namespace mkgrpvd
