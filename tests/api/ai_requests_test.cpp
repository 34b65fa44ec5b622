// Reviews and explanations through the commands, over real trees on disk,
// against a real TLS AI service on loopback that keeps every request body:
// what a review suggests, and how the names it and an explanation send read.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "api/trash_commands.h"
#include "harness.h"
#include "support/https_server.h"

namespace {

using namespace api_test;

constexpr off_t GiB = off_t{1} << 30;
constexpr off_t MiB = off_t{1} << 20;

// A file of `bytes` allocated bytes, without writing them; parents made.
void allocate(const std::string& path, off_t bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(::posix_fallocate(fd, 0, bytes), 0) << path;
  ::close(fd);
}

// The AI service: ranks every candidate it is sent and answers every item,
// keeping each request's operation and body.
class Service {
 public:
  Service() {
    for (std::string operation : {"explain", "review", "rank"}) {
      server_.post("/v1/" + operation, [this, operation](const httplib::Request& rq, httplib::Response& rs) {
        const json body = json::parse(rq.body, nullptr, false);
        {
          std::lock_guard lock(mutex_);
          sent_.emplace_back(operation, body);
        }
        rs.set_content(ai_service_answer(operation, body).dump(), "application/json");
      });
    }
  }

  ai::provider::Settings settings() const {
    ai::provider::Settings s;
    s.endpoint = server_.url("/");
    s.ca_file = ca_.ca_file;
    s.token = [] { return std::optional<std::string>("t0ken"); };
    return s;
  }

  // The "metadata" of every request of `operation`, in order of arrival.
  std::vector<json> metadata(const std::string& operation) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [op, body] : sent_)
      if (op == operation) out.push_back(body.value("metadata", json()));
    return out;
  }
  std::vector<std::pair<std::string, json>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  test::TempDir dir_;
  test::TestCa ca_ = test::TestCa::create(dir_.path());
  test::HttpsServer server_{ca_};
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> sent_;
};

// The record among `records` (a rank's or review's list) at `location`.
json at_location(const json& records, const std::string& location) {
  for (const auto& r : records)
    if (r.value("location", json()) == location) return r;
  return nullptr;
}

// A facade with the AI service, its home at `home`, that scanned it.
struct Scanned {
  Scanned(Service& service, const std::string& home) : h(std::make_shared<fs::RealFs>(), service.settings()) {
    h.api->find_home = [home] { return std::optional<std::string>(home); };
  }
  void scan(const std::string& path) {
    EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", path}}), nullptr);
    h.wait_completed();
  }
  ordered_json review() {
    return h.ok(cmd::ai_insights, {{"request", {{"lang", "en"}, {"consent", true}, {"review_ai", true}}}});
  }
  ordered_json explain(const std::string& path) {
    return h.ok(cmd::ai_insights, {{"request", {{"path", path}, {"lang", "en"}, {"consent", true}}}});
  }
  Harness h;
};

// An installed game is refused by the trash (Steam manages it), yet a review
// suggests it, removed through Steam.
TEST(AiReview, SuggestsAnInstalledGameWithSteamAsItsRemover) {
  Service service;
  test::TempDir dir;
  const std::string home = dir.mkdir("home/kim");
  const std::string steamapps = home + "/.local/share/Steam/steamapps";
  dir.write("home/kim/.local/share/Steam/steamapps/appmanifest_730.acf", 300);
  const std::string game = steamapps + "/common/Starfall";
  allocate(game + "/data.pak", GiB);
  Scanned s(service, home);
  s.scan(home);
  ASSERT_EQ(s.h.ok(cmd::trash_check, {{"path", game}}),
            ordered_json({{"code", "managed_app"}, {"manager", "Steam"}}));

  ordered_json reply = s.review();
  const std::string location = "~/.local/\u2026/Steam/steamapps/common/Starfall";
  const auto ranks = service.metadata("rank");
  ASSERT_EQ(ranks.size(), 1u);
  const json brief = at_location(ranks[0], location);
  ASSERT_TRUE(brief.is_object()) << "the game is ranked: " << ranks[0].dump();
  EXPECT_EQ(brief["managed_by"], "Steam");
  EXPECT_GE(brief["size"].get<std::uint64_t>(), std::uint64_t{GiB});
  const auto reviews = service.metadata("review");
  ASSERT_EQ(reviews.size(), 1u);
  const json detail = at_location(reviews[0], location);
  ASSERT_TRUE(detail.is_object()) << "the game is explained: " << reviews[0].dump();
  EXPECT_EQ(detail["managed_by"], "Steam");
  EXPECT_EQ(detail["largest_children"][0]["name"], "data.pak");

  ordered_json row;
  for (const auto& r : reply["items"])
    if (r["path"] == game) row = r;
  ASSERT_TRUE(row.is_object()) << "the game is suggested: " << reply.dump();
  EXPECT_EQ(row["source"], "ai");
  EXPECT_EQ(row["managed_by"], "Steam");
  EXPECT_EQ(row["can_mark"], false);
  EXPECT_EQ(row["remover"], ordered_json({{"app", "Steam"}, {"installed", true}, {"guide", nullptr}}));
}

// Every string of `value`, object keys included.
void strings_of(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  for (auto it = value.begin(); value.is_structured() && it != value.end(); ++it) {
    if (value.is_object()) out.push_back(it.key());
    strings_of(*it, out);
  }
}

std::vector<std::string> names_in(const json& children) {
  std::vector<std::string> names;
  for (const auto& c : children) names.push_back(c["name"]);
  return names;
}

// User alice: her login goes wherever it stands as a word in a name or a
// location, and stays where it is only part of a longer word.
TEST(AiRequests, TheLoginNameIsSentAsTilde) {
  Service service;
  test::TempDir dir;
  const std::string home = dir.mkdir("home/alice");
  const std::string backup = home + "/backup-alice";
  const std::string video = backup + "/alice-holiday.mp4";
  allocate(video, GiB);
  dir.write("home/alice/backup-alice/malice-notes.txt", 4096);
  allocate(home + "/.cache/alice-thumbs/t.bin", 150 * MiB);
  Scanned s(service, home);
  s.h.api->find_login = [] { return std::optional<std::string>("alice"); };
  s.scan(home);

  for (const auto& path : {home, backup, video}) EXPECT_EQ(s.explain(path)["items"].size(), 1u) << path;
  const auto explained = service.metadata("explain");
  ASSERT_EQ(explained.size(), 3u);
  EXPECT_EQ(explained[0]["location"], "~");
  EXPECT_EQ(names_in(explained[0]["children"]), (std::vector<std::string>{".cache", "backup-~"}));
  EXPECT_EQ(explained[1]["location"], "~/backup-~");
  EXPECT_EQ(names_in(explained[1]["children"]),
            (std::vector<std::string>{"malice-notes.txt", "~-holiday.mp4"}));
  EXPECT_EQ(explained[2]["location"], "~/backup-~/~-holiday.mp4");

  s.review();
  const auto ranks = service.metadata("rank");
  ASSERT_EQ(ranks.size(), 1u);
  EXPECT_TRUE(at_location(ranks[0], "~/backup-~/~-holiday.mp4").is_object()) << ranks[0].dump();
  const auto reviews = service.metadata("review");
  ASSERT_EQ(reviews.size(), 1u);
  const json cache = at_location(reviews[0], "~/.cache");
  ASSERT_TRUE(cache.is_object()) << reviews[0].dump();
  EXPECT_EQ(names_in(cache["largest_children"]), std::vector<std::string>{"~-thumbs"});

  const std::regex whole_login("(^|[^A-Za-z0-9])alice([^A-Za-z0-9]|$)");
  for (const auto& [operation, body] : service.sent()) {
    std::vector<std::string> texts;
    strings_of(body, texts);
    for (const auto& text : texts)
      EXPECT_FALSE(std::regex_search(text, whole_login)) << operation << " sent " << text;
  }
}

}  // namespace
