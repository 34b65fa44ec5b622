// Semantic versions as the update manifest and the build write them
// ("1.0.2", "2.0.0-rc.1+build.5"), compared by semantic-version precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "err/error.h"

namespace updates {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  // Dot-separated pre-release identifiers; empty for a release.
  std::vector<std::string> pre;

  static err::Result<Version> parse(std::string_view text);
};

// Precedence: the three numbers, then a release above any of its
// pre-releases, then the pre-release identifiers one by one (numbers below
// words, numbers by value, words by ASCII, a longer list above its prefix).
// Build metadata never counts.
std::strong_ordering operator<=>(const Version& a, const Version& b);
inline bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

}  // namespace updates
