// The exchange files as JSON: field order, nulls, strict trees.
#include <gtest/gtest.h>

#include "elevated/measured.h"

namespace {

// A root with a file child and an unreadable, privacy-protected folder child; its self_size of 10
// plus the file's 200 gives the total of 210 used as the size below. Fields follow the order in
// which the JSON writes them.
disk::AdminTree sample() {
  disk::AdminTree file{"big", 200, false, false, true, 0, 9, {}};
  disk::AdminTree closed{"closed", 0, true, true, false, 0, 8, {}};
  return disk::AdminTree{"/root", 10, false, false, false, 3, 0, {file, closed}};
}

TEST(ExchangeJson, WritesFieldsInOrderCompactly) {
  std::vector<elevated::Measured> results{
      {"/root", 210, sample()},
      {"/gone", std::nullopt, std::nullopt},
  };
  // Output is compact with no whitespace, fields appear in a fixed order, and an absent size or
  // tree is written as null instead of being dropped.
  EXPECT_EQ(
      elevated::results_to_json(results),
      R"([{"path":"/root","size":210,"tree":{"name":"/root","self_size":10,"unreadable":false,)"
      R"("privacy_protected":false,"is_file":false,"file_count":3,"inode":0,"children":[)"
      R"({"name":"big","self_size":200,"unreadable":false,"privacy_protected":false,"is_file":true,)"
      R"("file_count":0,"inode":9,"children":[]},{"name":"closed","self_size":0,"unreadable":true,)"
      R"("privacy_protected":true,"is_file":false,"file_count":0,"inode":8,"children":[]}]}},)"
      R"({"path":"/gone","size":null,"tree":null}])");
  // Quotes inside a path are escaped, so each path survives as one JSON string.
  EXPECT_EQ(elevated::paths_to_json({"/a b", "/c\"d"}), R"(["/a b","/c\"d"])");
}

TEST(ExchangeJson, ReadsBackWhatItWrites) {
  std::vector<elevated::Measured> results{{"/root", 210, sample()}};
  auto back = elevated::parse_results(elevated::results_to_json(results));
  ASSERT_TRUE(back) << back.error().display();
  // The round trip is compared by writing the parsed results again, so every field, nested
  // children included, has to survive.
  EXPECT_EQ(elevated::results_to_json(*back), elevated::results_to_json(results));
  auto paths = elevated::parse_paths(elevated::paths_to_json({"/x", "/y"}));
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"/x", "/y"}));
}

TEST(ExchangeJson, NamesThatAreNotUtf8AreWrittenWithReplacement) {
  disk::AdminTree t = sample();
  // Bytes that are not valid UTF-8 in a child's name.
  t.children[0].name = "bad\xff\xfe";
  std::string json = elevated::results_to_json({{"/root", 1, t}});
  EXPECT_NE(json.find("\"name\":\"bad\xEF\xBF\xBD"), std::string::npos) << json;
  // The replaced text keeps the output readable by the parser.
  EXPECT_TRUE(elevated::parse_results(json));
}

TEST(ExchangeJson, ReadingRules) {
  const std::string tree =
      R"({"name":"/r","self_size":1,"unreadable":false,"privacy_protected":false,"is_file":false,)"
      R"("file_count":0,"inode":0,"children":[]})";
  // Missing size and tree read as null; unknown fields are ignored.
  auto lenient = elevated::parse_results(R"([{"path":"/a","what":true},{"path":"/b","size":null,"tree":)" +
                                         tree.substr(0, tree.size() - 1) + R"(,"new":1}}])");
  ASSERT_TRUE(lenient) << lenient.error().display();
  EXPECT_FALSE((*lenient)[0].size);
  EXPECT_FALSE((*lenient)[0].tree);
  ASSERT_TRUE((*lenient)[1].tree);
  EXPECT_EQ((*lenient)[1].tree->name, "/r");

  // Every tree field is required, with its type.
  for (const char* field : {"name", "self_size", "unreadable", "privacy_protected", "is_file",
                            "file_count", "inode", "children"}) {
    // Each tree field is removed in turn from an otherwise valid tree, and every such tree has to
    // be rejected.
    nlohmann::json t = nlohmann::json::parse(tree);
    t.erase(field);
    nlohmann::json m = {{"path", "/r"}, {"tree", t}};
    EXPECT_FALSE(elevated::parse_results(nlohmann::json::array({m}).dump())) << "without " << field;
  }
  const char* bad[] = {
      R"([{"size":1}])",                                                  // no path
      R"([{"path":"/a","size":-1}])",                                     // negative size
      R"({"path":"/a"})",                                                 // not a list
      R"([{"path":"/a","tree":{"name":"/a","self_size":1.5,"unreadable":false,"privacy_protected":false,"is_file":false,"file_count":0,"inode":0,"children":[]}}])",
      "",
  };
  // Rejected cases: no path, a negative size, an object instead of a list, a fractional self_size,
  // and empty input.
  for (const char* text : bad) EXPECT_FALSE(elevated::parse_results(text)) << text;
  // A paths list must contain only strings and must itself be a list.
  EXPECT_FALSE(elevated::parse_paths(R"(["/a",1])"));
  EXPECT_FALSE(elevated::parse_paths(R"("/a")"));
}

}  // namespace
