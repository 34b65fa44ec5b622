#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "util/utf8.h"
#include "util/uuid.h"

namespace {

TEST(Uuid, IsRandomVersion4InCanonicalForm) {
  std::set<std::string> seen;
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 100; ++i) {
    auto id = util::uuid_v4();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf8Lossy, ReplacesEachInvalidSequenceOnce) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                          // truncated at the end
      {"\xE2\x82" "x", R + "x"},            // truncated 3-byte sequence is one replacement
      {"\xF0\x9F\x98", R},                  // truncated 4-byte sequence
      {"\xC0\xAF", R + R},                  // overlong: each byte
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\x80\x80", R + R},                  // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(util::to_utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
