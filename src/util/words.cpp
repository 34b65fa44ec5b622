/*
 * Finds and replaces words in UTF-8 text. find_any_case compares one character at a time after
 * case folding. replace_name keeps only matches whose neighbouring characters do not join a name,
 * and replace_whole does the same for exact byte matches using the caller's predicate. Each
 * invalid byte reads as one U+FFFD.
 */
#include "util/words.h"

#include <glib.h>

#include <cstdint>

#include "util/utf8.h"

namespace util {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The character of the valid sequence of `length` bytes at `i`.
char32_t decode(std::string_view text, std::size_t i, std::size_t length) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
  if (length == 1) return byte(0);
  // The lead byte keeps 7 minus length payload bits. For "é" (C3 A9), 0xC3 & 0x1F is 3, and (3 <<
  // 6) | 0x29 is 0xE9.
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
  // Steps back over at most three continuation bytes, then accepts the character only if its
  // sequence ends exactly at end. In "aé", end 3 leads back to byte 1, giving U+00E9.
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
    --start;
  const std::size_t length = utf8_sequence_length(text, start);
  return length == end - start ? decode(text, start, length) : kReplacement;
}

// Bytes taken by the character at `i`: an invalid byte counts alone.
std::size_t step_at(std::string_view text, std::size_t i) {
  const std::size_t length = utf8_sequence_length(text, i);
  return length == 0 ? 1 : length;
}

char32_t folded(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  // Lowering the upper case makes characters that share an upper case, such as 'ſ' and 's',
  // compare equal.
  return g_unichar_tolower(g_unichar_toupper(static_cast<gunichar>(c)));
}

// The end of `name` matched at byte `at` of `text`, in any letter case.
std::optional<std::size_t> match_end(std::string_view text, std::size_t at, std::string_view name) {
  std::size_t i = at;
  for (std::size_t k = 0; k < name.size(); k += step_at(name, k)) {
    // Each side advances by its own character length, so a match may span a different byte count
    // than name; the result is the end position in text. Any invalid byte matches any other
    // invalid byte or a U+FFFD.
    if (i >= text.size() || folded(char_at(text, i)) != folded(char_at(name, k)))
      return std::nullopt;
    i += step_at(text, i);
  }
  return i;
}

}  // namespace

bool joins_name(char32_t c) { return g_unichar_isalnum(static_cast<gunichar>(c)); }

std::optional<ByteSpan> find_any_case(std::string_view text, std::string_view name,
                                      std::size_t from) {
  if (name.empty()) return std::nullopt;
  // Start on a character boundary at or after `from`.
  std::size_t at = from;
  // A `from` inside a character moves past up to three continuation bytes to the next boundary.
  for (int skipped = 0; skipped < 3 && at > 0 && at < text.size() &&
                        (static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80;
       ++skipped)
    ++at;
  for (; at < text.size(); at += step_at(text, at))
    if (auto end = match_end(text, at, name)) return ByteSpan{at, *end};
  return std::nullopt;
}

std::string replace_name(std::string_view text, std::string_view name, std::string_view with) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (auto span = find_any_case(text, name, from)) {
    const bool starts_whole = span->begin == 0 || !joins_name(char_before(text, span->begin));
    const bool ends_whole = span->end >= text.size() || !joins_name(char_at(text, span->end));
    if (starts_whole && ends_whole) {
      out.append(text, copied, span->begin - copied);
      out += with;
      copied = from = span->end;
    } else {
      // A whole occurrence may still begin inside this one ("a-a" in "xa-a-a").
      from = span->begin + step_at(text, span->begin);
    }
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

std::string replace_whole(std::string text, std::string_view word, std::string_view with,
                          JoinsWord joins) {
  if (word.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(word, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + word.size();
    // Unlike replace_name, a rejected match is copied whole and the search resumes after it, so
    // occurrences overlapping it are not tried. The match is also case-sensitive.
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
