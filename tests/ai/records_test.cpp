/*
 * Checks the ai record layer on its own. parse_request and parse_answer read either an object or a
 * positional array and return a value or an exact error message. strict_args_refusal and
 * parse_strict catch repeated keys and deep nesting. The Json writer and ai::write emit items in a
 * fixed key order with nulls for absent fields. Each table test runs its cases under SCOPED_TRACE,
 * so a failure names the input text.
 */
#include "ai/records.h"

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "util/strict_json.h"

namespace {

// One request text with its expected outcome: a parsed Request when read holds a value, otherwise
// the exact message parse_request must give.
struct RequestCase {
  const char* text;
  std::optional<ai::Request> read;  // none: refused
  // Read only when `read` holds no value.
  const char* error = "";
};

// In object form only lang is required, path may be null, booleans left out read as false, and
// unknown keys such as extra are ignored in any order. The Request initializer order is path,
// lang, consent, review_ai.
TEST(AiRecords, RequestForms) {
  // In array form the elements are path, lang, consent, review_ai, as the case with a third
  // element of true shows. At least two elements are needed. One element is refused as short of
  // the full four, and five is refused as too many.
  const RequestCase cases[] = {
      {R"({"lang":"de"})", ai::Request{std::nullopt, "de", false, false}},
      {R"({"path":null,"lang":"de"})", ai::Request{std::nullopt, "de", false, false}},
      {R"({"review_ai":true,"lang":"fr","consent":true,"path":"/x","extra":1})",
       ai::Request{"/x", "fr", true, true}},
      {R"({"path":"/x"})", std::nullopt, "missing field `lang`"},
      {R"({"lang":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"lang":"de","consent":"yes"})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"lang":"de","lang":"fr"})", std::nullopt, "duplicate field `lang`"},
      {R"(["/x"])", std::nullopt, "invalid length 1, expected struct Request with 4 elements"},
      {R"(["/x","de"])", ai::Request{"/x", "de", false, false}},
      {R"([null,"de",true])", ai::Request{std::nullopt, "de", true, false}},
      {R"(["/x","de",true,true])", ai::Request{"/x", "de", true, true}},
      {R"(["/x","de",true,true,true])", std::nullopt,
       "invalid length 5, expected fewer elements in array"},
      {R"("de")", std::nullopt, "invalid type: string \"de\", expected struct Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result is true with the Request, or false with a message string.
    auto got = ai::parse_request(c.text);
    if (c.read) {
      // The error is streamed so that an unexpected refusal shows its text.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.read);
    } else {
      // A refusal must match the message text exactly, not merely fail.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// The page's message is parsed into a tree that merges repeated keys before
// any command sees it; a strict command reads the text itself.
TEST(AiRecords, RepeatedKeyInTheCommandTextIsRefused) {
  // Each refusal names the argument and the command, then gives the strict parser's message. The
  // three cases put the repeat inside request, at the args level, and inside an object nested in
  // an array.
  const char* merged = R"({"cmd":"ai_insights","args":{"request":{"lang":"de","lang":"fr"}}})";
  EXPECT_EQ(shell::strict_args_refusal("ai_insights", merged),
            "invalid args `request` for command `ai_insights`: duplicate field `lang`");
  EXPECT_EQ(shell::strict_args_refusal(
                "ai_insights", R"({"cmd":"ai_insights","args":{"request":{"lang":"de"},"request":1}})"),
            "invalid args `request` for command `ai_insights`: duplicate field `request`");
  EXPECT_EQ(shell::strict_args_refusal(
                "ai_insights", R"({"cmd":"ai_insights","args":{"request":["/a",{"k":1,"k":2}]}})"),
            "invalid args `request` for command `ai_insights`: duplicate field `k`");
  // nullopt means no refusal, so a well-formed message passes through.
  EXPECT_EQ(shell::strict_args_refusal("ai_insights",
                                       R"({"cmd":"ai_insights","args":{"request":{"lang":"de"}}})"),
            std::nullopt);
  // Equal keys in sibling objects are no repeat.
  EXPECT_EQ(shell::strict_args_refusal("x", R"({"cmd":"x","args":{"a":{"k":1},"b":{"k":1}}})"),
            std::nullopt);
}

// 200 nested arrays exceed the parser's depth limit while 100 do not. Input cut off before its
// closing brace is refused too.
TEST(AiRecords, StrictParserBoundsNesting) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto got = util::parse_strict(deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "recursion limit exceeded");
  EXPECT_TRUE(util::parse_strict(std::string(100, '[') + std::string(100, ']')));
  EXPECT_FALSE(util::parse_strict("{\"a\":1"));
}

// Answers are stricter than requests: category is required, unknown keys such as note and repeated
// keys are refused, and i must be a non-negative integer. The array form takes i, what, category
// and an optional remove_in, so it needs three or four elements.
TEST(AiRecords, AnswerForms) {
  struct Case {
    const char* text;
    std::optional<ai::Answer> read;
  } cases[] = {
      {R"({"i":2,"what":"w","category":"cache"})", ai::Answer{2, "w", "cache", ""}},
      {R"({"category":"vm","remove_in":"Docker","what":"w","i":0})",
       ai::Answer{0, "w", "vm", "Docker"}},
      {R"({"i":2,"what":"w"})", std::nullopt},
      {R"({"i":2,"what":"w","category":"cache","note":"x"})", std::nullopt},
      {R"({"i":2,"what":"w","what":"v","category":"cache"})", std::nullopt},
      {R"({"i":-1,"what":"w","category":"cache"})", std::nullopt},
      {R"({"i":1.5,"what":"w","category":"cache"})", std::nullopt},
      {R"([3,"w","build"])", ai::Answer{3, "w", "build", ""}},
      {R"([3,"w","build","Xcode"])", ai::Answer{3, "w", "build", "Xcode"}},
      {R"([3,"w"])", std::nullopt},
      {R"([3,"w","build","Xcode","x"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ai::parse_answer(c.text);
    // Comparing has_value first keeps the dereference below to cases where both sides hold a
    // value. A parse failure streams its message.
    ASSERT_EQ(got.has_value(), c.read.has_value()) << (got ? "" : got.error());
    if (got) {
      EXPECT_EQ(*got, *c.read);
    }
  }
  // Only the missing-category message is pinned; the other refusals are checked just for failure.
  EXPECT_EQ(ai::parse_answer(R"({"i":2,"what":"w"})").error(), "missing field `category`");
}

// Json(item) writes every field of Item, even ones never set. Absent optionals become null and
// unset flags false, in a fixed non-alphabetical order starting with last_opened. source reads
// local by default.
TEST(AiRecords, ItemWritesEveryFieldInOrderWithNulls) {
  ai::Item item;
  item.path = "/home/ann/.cache";
  item.input = ai::Input{0, "~/.cache", false, "folder", 150, {"2 folders"}};
  EXPECT_EQ(ai::Json(item).dump(),
            R"({"last_opened":null,"can_preview":false,"managed_by":null,"remover":null,)"
            R"("path":"/home/ann/.cache","input":{"i":0,"sig":"~/.cache","personal":false,)"
            R"("kind":"folder","size":150,"children":["2 folders"]},"rule":null,)"
            R"("can_mark":false,"can_enrich":false,"answer":null,"source":"local"})");

  item.remover = item_actions::Remover{"Steam", true, std::nullopt};
  item.answer = ai::Answer{0, "w", "cache", ""};
  // ResultSet pairs the items with the available flag. write gives one string that is checked by
  // prefix, substring and suffix, so the whole item need not be repeated.
  ai::ResultSet set{{item}, true};
  std::string text = ai::write(std::move(set));
  EXPECT_TRUE(text.starts_with(R"({"items":[{"last_opened":null)"));
  // A set remover is written as an object, with its unset guide as null.
  EXPECT_NE(text.find(R"("remover":{"app":"Steam","installed":true,"guide":null})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("answer":{"i":0,"what":"w","category":"cache","remove_in":""})"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(}],"available":true})"));
  // A full parse confirms that the joined output is valid JSON.
  EXPECT_TRUE(nlohmann::json::parse(text).is_object());
}

// index_by_path keys items by path in sorted order, so /a comes first. When two items share a path
// the later one wins: c's size of 2 replaces a's size of 1.
TEST(AiRecords, IndexByPathKeepsTheLaterOfEqualPaths) {
  ai::Item a, b, c;
  a.path = "/x";
  a.input.size = 1;
  b.path = "/a";
  c.path = "/x";
  c.input.size = 2;
  auto index = ai::index_by_path({a, b, c});
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.begin()->first, "/a");
  EXPECT_EQ(index.at("/x").input.size, 2u);
}

}  // namespace
