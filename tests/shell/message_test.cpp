// A page's message text read into its command name and arguments, with the
// bounds that keep a hostile page from crashing or stalling the program.
#include <gtest/gtest.h>

#include <string>

#include "shell/invocation.h"

namespace {

using shell::Json;

// A message whose arguments hold `depth` levels of arrays under "x"; the
// whole message is `depth` + 2 levels deep.
std::string nested_message(std::size_t depth) {
  return R"({"id":1,"cmd":"tree_get","args":{"x":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}";
}

TEST(Message, ReadsTheCommandAndItsArguments) {
  auto m = shell::read_message(R"({"id":3,"cmd":"trash_check","args":{"path":"/a","n":[1]}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cmd, "trash_check");
  EXPECT_EQ(m->args, (Json{{"path", "/a"}, {"n", {1}}}));

  auto bare = shell::read_message(R"({"cmd":"tree_get"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, Json::object()) << "no arguments read as none given";
  auto null_args = shell::read_message(R"({"cmd":"tree_get","args":null})");
  ASSERT_TRUE(null_args);
  EXPECT_TRUE(null_args->args.is_null()) << "left to the decoders, as any other value";

  for (const char* text : {"", "[]", R"({"cmd":1})", R"({"args":{}})", R"({"cmd":"x")", "nul"}) {
    auto refused = shell::read_message(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error(), "malformed IPC message") << text;
  }
}

TEST(Message, DeepOrHugeMessagesAreRefusedBeforeAnythingIsBuiltFromThem) {
  // 100,000 levels in 200 KB: a recursive copy of it overflows the stack.
  auto deep = shell::read_message(nested_message(100'000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), shell::kMessageTooDeep);

  ASSERT_TRUE(shell::read_message(nested_message(126)));
  auto one_more = shell::read_message(nested_message(127));
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), shell::kMessageTooDeep);

  std::string huge = R"({"cmd":"trash_items","args":{"paths":[")";
  huge += std::string(shell::kMaxMessageBytes, 'p');
  huge += R"("]}})";
  auto refused = shell::read_message(huge);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), shell::kMessageTooLarge);
}

}  // namespace
