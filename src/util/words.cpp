#include "util/words.h"

#include <cstdint>

#include "util/utf8.h"

namespace util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The character of the valid sequence of `length` bytes at `i`.
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  if (length == 1) return byte(0);
  char32_t c = byte(0) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
  return c;
}

char32_t char_at(std::string_view text, std::size_t i) {
  const std::size_t length = utf8_sequence_length(text, i);
  return length == 0 ? kReplacement : decode(text, i, length);
}

// The character that ends just before byte `end` (> 0).
char32_t char_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
    --start;
  const std::size_t length = utf8_sequence_length(text, start);
  return length == end - start ? decode(text, start, length) : kReplacement;
}

}  // namespace

std::string replace_whole(std::string text, std::string_view word, std::string_view with,
                          JoinsWord joins) {
  if (word.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(word, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + word.size();
    const bool starts_whole = at == 0 || !joins(char_before(text, at));
    const bool ends_whole = end >= text.size() || !joins(char_at(text, end));
    out.append(text, from, at - from);
    if (starts_whole && ends_whole) {
      out += with;
    } else {
      out.append(word);
    }
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace util
