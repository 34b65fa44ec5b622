// Names replaced where they stand as whole words, for texts that must not
// name the user: crash reports and what the AI assistant sends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Whether a character next to a match makes it part of a longer word.
using JoinsWord = bool (*)(char32_t c);

// `text` with each occurrence of `word` replaced by `with` where it stands
// whole: an occurrence is kept when the character just before or just after
// it joins it to a longer word. Neighbours are read as UTF-8 characters; a
// byte that starts no valid sequence reads as U+FFFD.
std::string replace_whole(std::string text, std::string_view word, std::string_view with,
                          JoinsWord joins);

// The word boundaries of a person's or a machine's name, the same wherever
// one is hidden: letters and digits of any script join a name to a longer
// word; everything else ends it (blanks, punctuation, "_", "-", ".",
// symbols, control characters, U+FFFD).
bool joins_name(char32_t c);

struct ByteSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first occurrence of `name` in `text` that starts at or after byte
// `from`, in any letter case (compared character by character, each folded
// to one case), whether or not it stands whole. Invalid bytes read as U+FFFD
// on both sides.
std::optional<ByteSpan> find_any_case(std::string_view text, std::string_view name,
                                      std::size_t from = 0);

// `text` with each occurrence of `name`, in any letter case, replaced by
// `with` where no character that joins_name holds touches it on either
// side. An empty name replaces nothing.
std::string replace_name(std::string_view text, std::string_view name, std::string_view with);

}  // namespace util
