// Reviews and explanations through the commands, over real trees on disk,
// against a real TLS AI service on loopback that keeps every request body:
// what a review suggests, and how the names it and an explanation send read.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <httplib.h>

#include "api/trash_commands.h"
#include "harness.h"
#include "support/https_server.h"
#include "support/real_fs_wrapper.h"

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
  Scanned(Service& service, const std::string& home,
          std::shared_ptr<const fs::FileSystem> disk = std::make_shared<fs::RealFs>())
      : h(std::move(disk), service.settings()) {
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

// Linux keeps no time an item was last opened; this disk answers one for
// each item that is there, as a desktop that keeps it would.
class LastOpenedFs final : public test::RealFsWrapper {
 public:
  static constexpr std::uint64_t kOpened = 1'700'000'000;
  std::optional<std::uint64_t> last_opened(const std::string& p) const override {
    if (!symlink_metadata(p)) return std::nullopt;
    return kOpened;
  }
};

// The page writes a name that is not UTF-8 with U+FFFD: the explanation
// reads the folder and the item by their own bytes, and an item behind a
// folder that reads like another is refused in the assistant's words.
TEST(AiRequests, AnItemIsExplainedFromItsOwnBytes) {
  const std::string f = "\xEF\xBF\xBD";
  Service service;
  test::TempDir dir;
  const std::string home = dir.mkdir("home/kim");
  dir.write("home/kim/notes\xe9/inside.txt", 4096);
  dir.write("home/kim/cam\xe9/shot/a", 4096);
  dir.write("home/kim/cam" + f + "/shot/b", 4096);
  // A project's build output, known by the project file beside it.
  dir.write("home/kim/app\xe9/build.gradle", 100);
  dir.write("home/kim/app\xe9/build/out.bin", 4096);
  Scanned s(service, home, std::make_shared<LastOpenedFs>());
  s.scan(home);

  const ordered_json reply = s.explain(home + "/notes" + f);
  ASSERT_EQ(reply["items"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["items"][0]["path"], home + "/notes" + f);
  EXPECT_EQ(reply["items"][0]["last_opened"], LastOpenedFs::kOpened) << "read from the item itself";
  const auto explained = service.metadata("explain");
  ASSERT_EQ(explained.size(), 1u);
  EXPECT_EQ(explained[0]["contents_unreadable"], false) << explained[0].dump();
  EXPECT_EQ(names_in(explained[0]["children"]), std::vector<std::string>{"inside.txt"});

  const ordered_json build = s.explain(home + "/app" + f + "/build");
  ASSERT_EQ(build["items"].size(), 1u) << build.dump();
  EXPECT_EQ(build["items"][0]["rule"], "buildOutput") << "the project file was found";

  EXPECT_EQ(
      s.h.rejected(cmd::ai_insights,
                   {{"request",
                     {{"path", home + "/cam" + f + "/shot"}, {"lang", "en"}, {"consent", true}}}}),
      "ai_same_name_folder");
  EXPECT_EQ(service.metadata("explain").size(), 2u) << "nothing more was sent";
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

  for (const auto& [operation, body] : service.sent()) {
    std::vector<std::string> texts;
    strings_of(body, texts);
    for (const auto& text : texts)
      EXPECT_THAT(text, ::testing::Not(::testing::ContainsRegex("(^|[^A-Za-z0-9])alice([^A-Za-z0-9]|$)")))
          << operation;
  }
}

}  // namespace

namespace {

// User qmcanary7, whose login stands in names next to each control
// character that the request drops, at and around the 80-character cut of a
// name, and in any letter case: no piece of five of its characters or more,
// in any case, reaches the AI service, in explanations (locations and child
// lists) or in either review request. No other name of the fixture holds
// such a piece.
TEST(AiRequests, NoPieceOfTheLoginLeavesGluedCutOrInAnotherCase) {
  const std::string login = "qmcanary7";
  const std::vector<std::string> cases{"qmcanary7", "QMCANARY7", "Qmcanary7", "qMcAnArY7"};
  std::vector<std::string> controls;
  for (char c = 0x01; c < 0x20; ++c) controls.emplace_back(1, c);
  controls.emplace_back("\x7f");
  for (int c = 0x80; c < 0xa0; ++c) controls.push_back(std::string("\xc2") + static_cast<char>(c));

  std::vector<std::string> names;
  for (std::size_t k = 0; k < controls.size(); ++k) {
    const std::string& c = controls[k];
    names.push_back("c" + std::to_string(k) + c + cases[k % cases.size()] + c + "w");
  }
  // The cut falls before, inside and after the login.
  for (std::size_t before : {70, 71, 72, 73, 74, 75, 79})
    names.push_back(std::string(before, 'A') + "-" + cases[before % cases.size()] + ".bin");
  names.push_back(std::string(72, 'A') + "\x01" + "QMCANARY7");
  std::string e72;
  for (int k = 0; k < 72; ++k) e72 += "\u00e9";  // 72 characters, 144 bytes
  names.push_back(e72 + "-Qmcanary7.bin");
  for (const char* name : {"scan\nqmcanary7.iso", "x\x1bqmcanary7.iso", "ctl\tname\nqmcanary7\x1b[31m",
                           "QMCANARY7-scan.iso", "Qmcanary7", "qMcAnArY7_tax.zip", "scan qmcanary7"})
    names.push_back(name);

  Service service;
  test::TempDir dir;
  const std::string home = dir.mkdir("home/qmcanary7");
  // Review candidates: one large download at the end of a chain of names,
  // four names to a location.
  std::vector<std::string> downloads;
  for (std::size_t k = 0; k < names.size(); k += 4) {
    std::string path = home + "/Downloads";
    for (std::size_t n = k; n < std::min(k + 4, names.size()); ++n) path += "/" + names[n];
    allocate(path, 100 * MiB);
    downloads.push_back(path);
  }
  // Child lists: small files, 15 to a folder beside a file that keeps the
  // folder in the scan's snapshot.
  std::vector<std::string> lists;
  for (std::size_t k = 0; k < names.size(); k += 15) {
    const std::string folder = home + "/lists/g" + std::to_string(k / 15);
    allocate(folder + "/fill.bin", 4 * MiB);
    for (std::size_t n = k; n < std::min(k + 15, names.size()); ++n) allocate(folder + "/" + names[n], 4096);
    lists.push_back(folder);
  }
  // A cache that a review explains with its largest children.
  for (std::size_t k = 0; k < 8; ++k) allocate(home + "/.cache/" + names[k * 10] + "/blob", 13 * MiB);

  Scanned s(service, home);
  s.h.api->find_login = [login] { return std::optional<std::string>(login); };
  s.scan(home);

  std::vector<std::string> explained = downloads;
  explained.insert(explained.end(), lists.begin(), lists.end());
  explained.push_back(home + "/Downloads");
  explained.push_back(home + "/.cache");
  for (const auto& path : explained) EXPECT_EQ(s.explain(path)["items"].size(), 1u) << path;
  s.review();

  const auto explains = service.metadata("explain");
  ASSERT_EQ(explains.size(), explained.size());
  // Each name went out, once cleaned: every child of each list folder and
  // a piece for each name in the locations of the downloads.
  std::vector<std::string> children;
  for (std::size_t k = downloads.size(); k < downloads.size() + lists.size(); ++k)
    for (const auto& name : names_in(explains[k]["children"])) children.push_back(name);
  EXPECT_EQ(children.size(), names.size() + lists.size());
  for (const std::string& sent : std::vector<std::string>{"scan~.iso", "ctlname~[31m", std::string(72, 'A') + "-~.bin",
                                 std::string(72, 'A') + "~", "~-scan.iso", "~_tax.zip", "c0~w", "c37~w"})
    EXPECT_NE(std::find(children.begin(), children.end(), sent), children.end()) << sent;
  const auto ranks = service.metadata("rank");
  const auto reviews = service.metadata("review");
  ASSERT_EQ(ranks.size(), 1u);
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(ranks[0].size(), downloads.size() + 1) << ranks[0].dump();
  EXPECT_EQ(reviews[0].size(), downloads.size() + 1) << reviews[0].dump();
  const json cache = at_location(reviews[0], "~/.cache");
  ASSERT_TRUE(cache.is_object()) << reviews[0].dump();
  EXPECT_EQ(cache["largest_children"].size(), 8u);

  std::vector<std::string> pieces;  // every run of five characters of the login
  for (std::size_t k = 0; k + 5 <= login.size(); ++k) pieces.push_back(login.substr(k, 5));
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const auto& [operation, body] : service.sent()) {
    std::vector<std::string> texts{body.dump()};
    strings_of(body, texts);
    for (const auto& text : texts)
      for (const auto& piece : pieces)
        EXPECT_EQ(lower(text).find(piece), std::string::npos) << operation << " sent " << json(text).dump();
  }
}

}  // namespace
