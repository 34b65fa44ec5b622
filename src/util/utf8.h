// Raw bytes (names, mount points) turned into UTF-8 text for the user
// interface and the telemetry.
#pragma once

#include <string>
#include <string_view>

namespace util {

bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence starting at byte `i`; 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// `bytes` with each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// U+FFFD, as utf8_lossy writes it.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether `text` holds U+FFFD: text from utf8_lossy without it is the very
// bytes it was made from.
inline bool has_replacement(std::string_view text) {
  return text.find(kReplacement) != std::string_view::npos;
}

// Outside input echoed in an error text or a log record: cut to at most
// `max_bytes` bytes on a character boundary, with "…" in place of the cut
// part, so a huge argument never makes a huge message.
inline constexpr std::size_t kDisplayBytes = 256;
std::string shorten_for_display(std::string_view text, std::size_t max_bytes = kDisplayBytes);

}  // namespace util
