/*
 * Checks the parts of ai::review that shape what is sent to the service and read back.
 * relative_location rewrites paths under home as ~ and hides other users' folder names. The Json
 * writers give ReviewBrief and ReviewDetail a fixed key order. briefs and details pull those parts
 * out of candidates in order, and read_review_answer reads a tree that was already parsed
 * strictly.
 */
#include "ai/review.h"

#include <gtest/gtest.h>

#include "util/strict_json.h"

namespace {

// A path with more than five names after ~ or the root keeps the first name and the last four,
// with an ellipsis between. A trailing slash is dropped, a tab is removed, and a home folder that
// only shares a prefix with home becomes /home/<user>.
TEST(AiReview, RelativeLocationShortensAfterFiveNames) {
  const std::string home = "/home/ann";
  EXPECT_EQ(ai::review::relative_location("/home/ann/Videos/trip.mov", home, ""), "~/Videos/trip.mov");
  EXPECT_EQ(ai::review::relative_location("/home/annabel/x", home, ""), "/home/<user>/x");
  EXPECT_EQ(ai::review::relative_location("/home/ann/a/b/c/d/e", home, ""), "~/a/b/c/d/e");
  EXPECT_EQ(ai::review::relative_location("/home/ann/a/b/c/d/e/f", home, ""), "~/a/\u2026/c/d/e/f");
  EXPECT_EQ(ai::review::relative_location("/opt/a/b/c/d/e/f/", home, ""), "/opt/\u2026/c/d/e/f");
  EXPECT_EQ(ai::review::relative_location("/home/ann/a\tb", home, ""), "~/ab");
}

// Environment comes first, with unset drive fields written as null, and known_type is written as
// null rather than left out. The detail adds its own fields after all of the brief's.
TEST(AiReview, BriefLeavesOutAbsentKeysButWritesKnownTypeNull) {
  ai::review::ReviewBrief brief;
  brief.environment.drive.kind = scan_measurements::DriveKind::hdd;
  brief.i = 4;
  brief.location = "~/.cache";
  brief.size = 10;
  brief.kind = "folder";
  EXPECT_EQ(ai::Json(brief).dump(),
            R"({"environment":{"platform":"linux","drive":{"kind":"hdd","network":null,)"
            R"("removable":null}},"i":4,"location":"~/.cache","size":10,"kind":"folder",)"
            R"("vcs":false,"known_type":null})");

  ai::review::ReviewDetail detail;
  static_cast<ai::review::ReviewBrief&>(detail) = brief;
  detail.managed_by = "Steam";
  detail.opened = "over_a_year";
  detail.largest_children = {{"a", 6, "file"}};
  detail.other_bytes = 4;
  detail.other_file_count = 2;
  EXPECT_EQ(ai::Json(detail).dump(),
            R"({"environment":{"platform":"linux","drive":{"kind":"hdd","network":null,)"
            R"("removable":null}},"i":4,"location":"~/.cache","size":10,"kind":"folder",)"
            R"("vcs":false,"known_type":null,"managed_by":"Steam","opened":"over_a_year",)"
            R"("largest_children":[{"name":"a","size":6,"kind":"file"}],"other_bytes":4,)"
            R"("other_file_count":2})");

  ai::review::ReviewCandidate c1{{}, brief, detail};
  ai::review::ReviewCandidate c2 = c1;
  c2.brief.i = 9;
  c2.detail.i = 9;
  // briefs and details keep candidate order, and each picks its own part of every candidate.
  auto b = ai::review::briefs({c1, c2});
  auto d = ai::review::details({c1, c2});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].i, 9u);
  EXPECT_EQ(d[0], detail);
}

TEST(AiReview, AnswersReadStrictly) {
  // The text is parsed strictly first, so a repeated key fails at the tree stage.
  // read_review_answer then refuses an extra array element or an unknown key.
  auto read = [](const char* text) {
    auto tree = util::parse_strict(text);
    if (!tree) return std::expected<ai::Answer, std::string>(std::unexpected(tree.error().message));
    return ai::review::read_review_answer(*tree);
  };
  EXPECT_EQ(read(R"([1,"w","cache"])"), (ai::Answer{1, "w", "cache", ""}));
  EXPECT_FALSE(read(R"([1,"w","cache","","x"])"));
  EXPECT_FALSE(read(R"({"i":1,"what":"w","category":"cache","remove_in":"","x":1})"));
  EXPECT_FALSE(read(R"({"i":1,"i":2,"what":"w","category":"cache"})"));
}

}  // namespace
