// The commands on single items against a real mount that never answers:
// each answers within the facade's time limit instead of holding its task.
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "item_actions/item_actions.h"
#include "support/dead_mount.h"
#include "support/eventually.h"

namespace {

using namespace api_test;

// The call's answer, or a failure when it had not answered after `wait`;
// the mount is then aborted so the call can end.
template <typename T>
std::optional<T> within(test::DeadMount& dead, std::chrono::milliseconds wait,
                        std::function<T()> call) {
  auto answer = std::async(std::launch::async, std::move(call));
  if (answer.wait_for(test::scaled(wait)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within " << wait.count() << " ms";
    dead.abort();
    answer.wait();
    return std::nullopt;
  }
  return answer.get();
}

TEST(ItemCommandsOnADeadMount, AnswerWithATimedOutErrorWithinTheLimit) {
  // The folder is removed after the mount is gone: its link leads there.
  test::TempDir dir;
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  dir.write("tree/a/f", 5000);
  const std::string via = dir.symlink(dir / "tree", "via");
  Harness h(std::make_shared<fs::RealFs>());
  ASSERT_EQ(h.ok(cmd::tree_initialize, {{"path", via}}), nullptr);
  h.wait_completed();
  ASSERT_TRUE(h.api->current_builder()->scanned_item(via + "/a"));
  // Short from here on only: the scan of the live folder is no race.
  h.api->listing_timeout_ms = 300;

  // The scanned folder's path now leads into the dead mount.
  std::filesystem::remove(via);
  std::filesystem::create_directory_symlink(dead.path(), via);
  const std::string item = via + "/a";
  // The item's status is given up on once (by item_actions); later reads of
  // it give up at once. How long it has been stuck is left out here.
  const std::string status_stuck =
      "reading the item's status " + item + " gave up at once: an earlier one has been stuck for Ns";

  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"item_actions",
       [&] {
         auto a = h.api->item_actions(item);
         return a ? std::string("answered") : a.error();
       },
       std::string(item_actions::kPreviewUnavailable)},
      {"open_managed",
       [&] {
         auto opened = h.api->open_managed(item);
         return opened ? std::string("opened") : opened.error();
       },
       std::string(item_actions::kPreviewUnavailable)},
      {"open_path",
       [&] {
         auto opened = item_actions::open_path(h.api->timed_file_system(), item,
                                               [](const std::string&) -> item_actions::TextStatus {
                                                 return {};
                                               });
         return opened ? std::string("opened") : opened.error();
       },
       "reading the folder's status took longer than 0.3s"},
      {"trash_check",
       [&] {
         auto refusal = h.api->trash_check(item);
         return refusal ? nlohmann::ordered_json(*refusal).dump() : std::string("accepted");
       },
       nlohmann::ordered_json{{"code", "error"}, {"message", status_stuck}}.dump()},
      {"trash_items",
       [&] {
         auto outcome = h.api->trash_items({item});
         return outcome ? nlohmann::ordered_json(*outcome).dump() : outcome.error();
       },
       nlohmann::ordered_json{
           {"trashed", nlohmann::ordered_json::array()},
           {"trashed_bytes", 0},
           {"failed",
            {{{"path", item}, {"reason", {{"code", "error"}, {"message", status_stuck}}}}}}}
           .dump()},
  };
  for (const auto& c : cases) {
    auto answer = within<std::string>(dead, 10s, c.call);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(std::regex_replace(*answer, std::regex("stuck for [0-9.]+s"), "stuck for Ns"),
              c.expected)
        << c.name;
  }
}

// The trash folders the checks refuse are resolved once per check: a home
// trash on a dead mount must not hold them.
TEST(ItemCommandsOnADeadMount, AHomeTrashOnADeadMountDoesNotHoldTheCheck) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 5000);
  Harness h(std::make_shared<fs::RealFs>());
  ASSERT_EQ(h.ok(cmd::tree_initialize, {{"path", root}}), nullptr);
  h.wait_completed();
  h.api->listing_timeout_ms = 300;

  ScopedEnv data_home("XDG_DATA_HOME", (dead.path() + "/share").c_str());
  auto answer = within<std::string>(dead, 10s, [&] {
    auto refusal = h.api->trash_check(root + "/a");
    return refusal ? nlohmann::ordered_json(*refusal).dump() : std::string("accepted");
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "accepted");
}

// The AI token is a file of the user's, read on each request's worker: a
// configuration folder on a dead mount makes the service unavailable within
// the facade's limit.
TEST(ItemCommandsOnADeadMount, AnAiTokenOnADeadMountDoesNotHoldTheRequest) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/k", 5000);
  // A review: it reaches the service without an item of its own to find.
  ai::provider::Settings service;
  // Nothing listens there: the request must end before it would connect.
  service.endpoint = "https://127.0.0.1:9/";
  Harness h(std::make_shared<fs::RealFs>(), service);
  h.api->find_home = [root] { return std::optional<std::string>(root); };
  ASSERT_EQ(h.ok(cmd::tree_initialize, {{"path", root}}), nullptr);
  h.wait_completed();
  h.api->listing_timeout_ms = 300;

  ScopedEnv config_home("XDG_CONFIG_HOME", (dead.path() + "/config").c_str());
  auto answer = within<std::string>(dead, 10s, [&] {
    auto insights = h.api->ai_insights({std::nullopt, "en", true, true});
    return insights ? std::string("answered") : insights.error();
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "ai_unavailable");
}

// A small file of the user's on a dead mount, read under the listings'
// long limit: the command still answers before the page gives up on it
// (4 s), the file counting as unreadable.
TEST(ItemCommandsOnADeadMount, ASmallFileOfTheUsersIsGivenUpInTimeForThePage) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 5000);
  ai::provider::Settings service;
  service.endpoint = "https://127.0.0.1:9/";  // never reached
  Harness h(std::make_shared<fs::RealFs>(), service);
  h.api->find_home = [root] { return std::optional<std::string>(root); };
  ASSERT_EQ(h.ok(cmd::tree_initialize, {{"path", root}}), nullptr);
  h.wait_completed();
  ASSERT_EQ(h.api->listing_timeout_ms, disk::TreeBuilder::kListingTimeoutMs);

  // The desktop's standard folders and the AI token lie in it.
  ScopedEnv config_home("XDG_CONFIG_HOME", (dead.path() + "/config").c_str());
  struct Case {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"trash_check",
       [&] {
         auto refusal = h.api->trash_check(root + "/a");
         return refusal ? nlohmann::ordered_json(*refusal).dump() : std::string("accepted");
       },
       "accepted"},
      {"ai_insights",
       [&] {
         auto insights = h.api->ai_insights({std::nullopt, "en", true, true});
         return insights ? std::string("answered") : insights.error();
       },
       "ai_unavailable"},
  };
  for (const auto& c : cases) {
    auto answer = within<std::string>(dead, 4s, c.call);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
}

}  // namespace
