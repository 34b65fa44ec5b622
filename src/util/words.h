// Names replaced where they stand as whole words, for texts that must not
// name the user: crash reports and what the AI assistant sends.
#pragma once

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

}  // namespace util
