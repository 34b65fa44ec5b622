// Version precedence and the update manifest's form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updates/manifest.h"
#include "updates/version.h"

namespace {

using nlohmann::json;
using updates::ManifestFault;
using updates::Version;

// v records a test failure carrying the parse error when text is refused. It then returns a
// default Version so the comparison that follows still runs.
Version v(const char* text) {
  auto parsed = Version::parse(text);
  // The error is read only when the expectation fails, which is when parsed holds no value.
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().display();
  return parsed ? *parsed : Version{};
}

// Each adjacent pair in a row is compared both ways, which exercises operator< and operator>
// separately. A pre-release sorts below its release. Numeric pre-release identifiers compare as
// numbers even past 64 bits, and sort below alphanumeric ones.
TEST(VersionTest, PrecedenceFollowsSemanticVersioning) {
  // Each row ascends strictly.
  const std::vector<std::vector<const char*>> ascending{
      {"1.0.2", "1.0.3", "1.1.0", "2.0.0"},
      {"1.0.9", "1.0.10", "1.0.100"},  // numbers, not text
      {"1.9.0", "1.10.0"},
      {"0.99.99", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"},
      {"1.0.2", "1.0.3-rc.1", "1.0.3"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-a"},  // numeric identifiers below words
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616"},  // beyond 64 bits
  };
  for (const auto& row : ascending) {
    // With i + 1 < size, the last index compared is size - 1, so no pair reads past the row.
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
      EXPECT_LT(v(row[i]), v(row[i + 1])) << row[i] << " < " << row[i + 1];
      EXPECT_GT(v(row[i + 1]), v(row[i])) << row[i + 1] << " > " << row[i];
    }
  }
  EXPECT_EQ(v("1.0.2+build.7"), v("1.0.2")) << "build metadata never counts";
  EXPECT_EQ(v("1.0.2-rc.1+a"), v("1.0.2-rc.1+b"));
}

// Refused here: a count of numeric parts other than three, leading zeros, empty identifiers, a "v"
// prefix, surrounding spaces, an underscore in build metadata, a non-ASCII identifier, and a major
// number past 64 bits. Pre-release identifiers past 64 bits were accepted above.
TEST(VersionTest, MalformedVersionsAreRefused) {
  for (const char* text : {"", "1", "1.0", "1.0.2.3", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                           "1.0.0-a..b", "v1.0.2", "1.0.x", "1.0.2+", "1.0.2+a_b", " 1.0.2",
                           "1.0.2 ", "-1.0.0", "1.0.0-ä", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
  }
}

const std::string kUrl = "https://example.invalid/q-1.0.3.AppImage";

// url defaults to kUrl, and no row overrides it, so every passing case expects that package
// address.
struct ManifestCase {
  const char* name;
  std::string text;
  std::optional<ManifestFault> fault;  // none: parses
  std::string url = kUrl;
};

// Two shapes are accepted. One is a "platforms" map whose "linux-x86_64" entry is used. The other
// is a top-level url and signature. A map without that entry gives NoPlatform, and every other
// defect gives Malformed, including a package URL that is not https.
TEST(ManifestTest, FormsAndFaults) {
  const json ours = {{"url", kUrl}, {"signature", "c2ln"}};
  // merge_patch follows JSON Merge Patch. A null value deletes a key and nested objects merge, so
  // one field of the linux entry can be removed or replaced while the others stay.
  auto with = [](json base, const json& patch) {
    base.merge_patch(patch);
    return base.dump();
  };
  const json full = {{"version", "1.0.3"},
                     {"notes", "Faster scans"},
                     {"pub_date", "2024-05-01T10:00:00Z"},
                     {"platforms",
                      {{"windows-x86_64", {{"url", "https://example.invalid/w"}, {"signature", "x"}}},
                       {"linux-x86_64", ours}}}};
  const std::vector<ManifestCase> cases{
      {"platform map", full.dump(), std::nullopt},
      {"single package", json{{"version", "1.0.3"}, {"url", kUrl}, {"signature", "c2ln"}}.dump(),
       std::nullopt},
      {"only version and package", with(full, {{"notes", nullptr}, {"pub_date", nullptr}}),
       std::nullopt},
      {"unknown fields ignored", with(full, {{"extra", {1, 2}}}), std::nullopt},
      {"no entry for us", with(full, {{"platforms", {{"linux-x86_64", nullptr}}}}),
       ManifestFault::NoPlatform},
      {"empty platform map", [&] {
         // The empty map is set directly, because merging an empty object as a patch would leave
         // the existing entries in place.
         json m = full;
         m["platforms"] = json::object();
         return m.dump();
       }(), ManifestFault::NoPlatform},
      {"not JSON", R"({"version":"1.0.3",)", ManifestFault::Malformed},
      {"not an object", R"(["1.0.3"])", ManifestFault::Malformed},
      {"no version", with(full, {{"version", nullptr}}), ManifestFault::Malformed},
      {"version not text", with(full, {{"version", 103}}), ManifestFault::Malformed},
      {"version not semantic", with(full, {{"version", "1.0"}}), ManifestFault::Malformed},
      {"notes not text", with(full, {{"notes", {{"en", "x"}}}}), ManifestFault::Malformed},
      {"platforms not a map", with(full, {{"platforms", "linux-x86_64"}}),
       ManifestFault::Malformed},
      {"entry not an object", with(full, {{"platforms", {{"linux-x86_64", "x"}}}}),
       ManifestFault::Malformed},
      {"entry without url", with(full, {{"platforms", {{"linux-x86_64", {{"url", nullptr}}}}}}),
       ManifestFault::Malformed},
      {"entry without signature",
       with(full, {{"platforms", {{"linux-x86_64", {{"signature", nullptr}}}}}}),
       ManifestFault::Malformed},
      {"signature not text",
       with(full, {{"platforms", {{"linux-x86_64", {{"signature", 5}}}}}}),
       ManifestFault::Malformed},
      {"plain http package",
       with(full, {{"platforms", {{"linux-x86_64", {{"url", "http://example.invalid/q"}}}}}}),
       ManifestFault::Malformed},
      {"file package",
       with(full, {{"platforms", {{"linux-x86_64", {{"url", "file:///tmp/q"}}}}}}),
       ManifestFault::Malformed},
      {"single package without signature",
       json{{"version", "1.0.3"}, {"url", kUrl}}.dump(), ManifestFault::Malformed},
  };
  for (const auto& c : cases) {
    auto parsed = updates::parse_manifest(c.text);
    if (!c.fault) {
      // The error carries both a ManifestFault and a displayable error, and each case checks one
      // or the other.
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().error.display();
      EXPECT_EQ(parsed->version, "1.0.3") << c.name;
      EXPECT_EQ(parsed->url, c.url) << c.name;
      EXPECT_EQ(parsed->signature, "c2ln") << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().fault, *c.fault) << c.name << ": " << parsed.error().error.display();
    }
  }
  // notes and pub_date are optional, so they are checked once here on the full manifest rather
  // than in every row.
  auto notes = updates::parse_manifest(full.dump());
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->notes, "Faster scans");
  EXPECT_EQ(notes->pub_date, "2024-05-01T10:00:00Z");
}

}  // namespace
