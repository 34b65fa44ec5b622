/*
 * Parses semantic-version text into a Version and orders two Versions by precedence. Parsing cuts
 * off build metadata after the first '+', then pre-release identifiers after the first '-', and
 * requires exactly three numeric core parts. Build metadata is checked but not kept, so it never
 * affects comparison.
 */
#include "updates/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

namespace updates {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits, no leading zero, fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes but "01" is rejected, so each number has one spelling.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Values above 2^64-1 make from_chars report out of range, so they fail here.
  return ec == std::errc() && end == s.data() + s.size();
}

// Always returns at least one part: "" gives {""}, and "a..b" gives an empty middle part that the
// identifier checks reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

err::Result<Version> Version::parse(std::string_view text) {
  auto invalid = [&] { return err::fail(fmt::format("invalid version {:?}", text)); };
  std::string_view rest = text;
  // '+' is cut first so that a '-' inside build metadata, as in "1.0.0+x-y", is not read as a
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return invalid();
    }
    rest = rest.substr(0, plus);
  }
  Version v;
  // Only the first dash splits, so "1.0.0-rc-1" keeps "rc-1" as one identifier.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return invalid();
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch)) {
    return invalid();
  }
  return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so "rc" ranks below "rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace updates
