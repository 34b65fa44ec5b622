// The canonical text of a random (version 4) UUID, as a POSIX extended
// regular expression for GoogleTest's MatchesRegex and ContainsRegex.
#pragma once

namespace test {

inline constexpr char kUuidV4Form[] =
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

}  // namespace test
