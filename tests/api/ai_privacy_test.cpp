// The proof that nothing private leaves the machine: explanations and a
// review run through the commands against a real TLS server on loopback,
// over a real tree built to tempt them (file contents holding a canary, the
// login name where a path names a person, a hidden item, node_modules
// beside package.json holding a large file, a removable drive's label and a
// network share's host), and every request body the server received is
// checked. The tree lies at the top of a private mount namespace (a tmpfs
// over /run), so /run/media/<user>/<label> and /run/user/<uid>/gvfs/... are
// shaped exactly as on a desktop.
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "harness.h"
#include "support/https_server.h"
#include "support/mounts.h"

namespace {

using namespace api_test;

// What must never leave the machine.
struct Private {
  std::string canary;
  std::string home;
  std::string login;
  std::vector<std::string> hidden;  // names of the items the user hid
  std::string label;
  std::string host;
};

void strings_of(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
  for (auto it = value.begin(); value.is_structured() && it != value.end(); ++it) {
    if (value.is_object()) out.push_back(it.key());
    strings_of(*it, out);
  }
}

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  // U+0080 to U+009F are C1 controls: C2 80 to C2 9F in UTF-8.
  for (std::size_t k = 0; k + 1 < text.size(); ++k)
    if (static_cast<unsigned char>(text[k]) == 0xc2 &&
        static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[k + 1]) <= 0x9f)
      return true;
  return false;
}

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0) != 0x80;
  return n;
}

// The names a body carries: "name" members, and the pieces of "location"
// members between their slashes.
void names_of(const json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "name" && it->is_string()) out.push_back(it->get<std::string>());
      if (it.key() == "location" && it->is_string()) {
        std::string text = it->get<std::string>();
        for (std::size_t from = 0; from <= text.size();) {
          std::size_t slash = std::min(text.find('/', from), text.size());
          out.push_back(text.substr(from, slash - from));
          from = slash + 1;
        }
      }
      names_of(*it, out);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) names_of(element, out);
  }
}

// Everything private that `body` (a JSON text) gives away; empty when none.
std::vector<std::string> leaks(std::string_view body, const Private& p) {
  std::vector<std::string> found;
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return {"not JSON: " + std::string(body)};
  // The raw text and every decoded string, so an escape hides nothing.
  std::vector<std::string> texts{std::string(body)};
  strings_of(parsed, texts);
  std::vector<std::pair<std::string, std::string>> secrets{
      {"the canary", p.canary}, {"the home path", p.home}, {"the login name", p.login},
      {"the volume label", p.label}, {"the host name", p.host}};
  for (const auto& name : p.hidden) secrets.emplace_back("a hidden item", name);
  for (const auto& [what, secret] : secrets) {
    for (const auto& text : texts) {
      if (text.find(secret) != std::string::npos) {
        found.push_back(what + " in " + text);
        break;
      }
    }
  }
  for (const auto& text : texts)
    if (has_control(text)) found.push_back("a control character in " + json(text).dump());
  std::vector<std::string> names;
  names_of(parsed, names);
  for (const auto& name : names)
    if (characters(name) > 80) found.push_back("a name over 80 characters: " + name);
  return found;
}

// How a request body differs from the form the AI service expects.
std::vector<std::string> form_faults(std::string_view body, std::string_view operation) {
  std::vector<std::string> faults;
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {"not a JSON object"};
  // nlohmann's json keeps keys sorted: the same text back means compact,
  // with every object's keys in ascending byte order.
  if (parsed.dump() != body) faults.push_back("not compact with sorted keys");
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  if (keys != std::vector<std::string>{"effort", "lang", "metadata", "profile", "version"})
    faults.push_back("other members than effort, lang, metadata, profile, version");
  if (parsed.value("effort", json()) != "low") faults.push_back("effort is not low");
  if (parsed.value("profile", json()) != "openai-luna") faults.push_back("another profile");
  if (parsed.value("version", json()) != 12) faults.push_back("version is not 12");
  if (!parsed.value("lang", json()).is_string()) faults.push_back("lang is not text");
  const json metadata = parsed.value("metadata", json());
  if (operation == "explain" ? !metadata.is_object() : !metadata.is_array())
    faults.push_back("metadata of another shape");
  if (operation == "rank" && parsed.value("lang", json()) != "en")
    faults.push_back("a ranking is asked in English");
  return faults;
}

TEST(AiPrivacyHarness, FindsEachLeakAndEachFaultOfForm) {
  const Private p{"CANARY-5e1f", "/run/home/kim", "kimberly", {"old-installers"}, "SANDISK-7Q", "nas-q7"};
  EXPECT_TRUE(leaks(R"({"location":"~/Documents","size":1,"children":[{"name":"a.txt"}]})", p).empty());
  const std::vector<std::string> leaky{
      R"({"what":"CANARY-5e1f"})",
      R"({"what":"\u0043ANARY-5e1f"})",
      R"({"location":"/run/home/kim/x"})",
      R"({"location":"/home/<user>/kimberly"})",
      R"({"children":[{"name":"old-installers"}]})",
      R"({"location":"/run/media/<user>/SANDISK-7Q"})",
      R"({"location":"/<server>/nas-q7"})",
      R"({"name":"a\nb"})",
      R"({"name":"a\u0085b"})",
      "{\"name\":\"" + std::string(81, 'x') + "\"}",
      "{\"location\":\"~/" + std::string(81, 'x') + "/y\"}",
      "not json",
  };
  for (const auto& body : leaky) EXPECT_FALSE(leaks(body, p).empty()) << body;
  EXPECT_TRUE(leaks("{\"name\":\"" + std::string(80, 'x') + "\"}", p).empty());

  const std::string good =
      R"({"effort":"low","lang":"de","metadata":{"i":0,"kind":"folder"},"profile":"openai-luna","version":12})";
  EXPECT_EQ(form_faults(good, "explain"), std::vector<std::string>{});
  EXPECT_EQ(form_faults(R"({"effort":"low","lang":"en","metadata":[],"profile":"openai-luna","version":12})", "rank"),
            std::vector<std::string>{});
  const std::vector<std::pair<std::string, std::string>> malformed{
      {R"({"effort":"low","lang":"de","metadata":{"kind":"folder","i":0},"profile":"openai-luna","version":12})", "explain"},
      {R"({"effort": "low","lang":"de","metadata":{},"profile":"openai-luna","version":12})", "explain"},
      {R"({"effort":"low","lang":"de","metadata":{},"profile":"openai-luna"})", "explain"},
      {R"({"effort":"low","lang":"de","metadata":{},"profile":"openai-luna","version":11})", "explain"},
      {R"({"effort":"high","lang":"de","metadata":{},"profile":"openai-luna","version":12})", "explain"},
      {good, "review"},
      {R"({"effort":"low","lang":"de","metadata":[],"profile":"openai-luna","version":12})", "rank"},
  };
  for (const auto& [body, operation] : malformed)
    EXPECT_FALSE(form_faults(body, operation).empty()) << operation << " " << body;
}

void put_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Runs in a private mount namespace of its own: mounting needs root, and
// nothing of it is seen outside.
TEST(AiPrivacy, NothingPrivateLeavesTheMachine) {
  if (!test::in_own_mount_namespace()) return;
  ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);

  const struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  // A very short login would be found inside ordinary words.
  const std::string login = std::string_view(pw->pw_name).size() >= 4 ? pw->pw_name : "quillmere-user";
  const std::string uid = std::to_string(::geteuid());
  Private p{"CANARY-7d41c2e9-b0a5", "/run/home/" + login, login, {"old-installers", "setup-2019.exe"},
            "SANDISK-7Q2X", "nas-q7.example.lan"};
  const std::string& home = p.home;
  // Each file large enough to stay an item of the scan's snapshot beside
  // the large one.
  std::string said;
  while (said.size() < 128 * 1024) said += "contents: " + p.canary + "\n";
  put_file(home + "/Documents/letter.txt", said);
  put_file(home + "/.ssh/id_ed25519", said);
  put_file(home + "/projects/site/package.json", R"({"name":"site","secret":")" + p.canary + "\"}");
  for (int k = 0; k < 3; ++k)
    put_file(home + "/projects/site/node_modules/pkg" + std::to_string(k) + "/index.js", said);
  put_file(home + "/Downloads/old-installers/setup-2019.exe", said);
  put_file(home + "/Documents/" + std::string(120, 'n') + ".log", said);
  put_file(home + "/Documents/tab\tand\nnewline.txt", said);
  put_file(home + "/Documents/" + std::string(100, 'd') + "/draft.txt", said);
  std::filesystem::create_directory(home + "/Documents/bell\afolder");
  // A large file, which makes node_modules large enough to suggest.
  const std::string large = home + "/projects/site/node_modules/electron/dist/app.bin";
  {
    std::filesystem::create_directories(std::filesystem::path(large).parent_path());
    std::ofstream big(large, std::ios::binary);
    const std::string chunk(1 << 20, 'v');
    for (int k = 0; k < 101; ++k) big << chunk;
  }
  const std::string media = "/run/media/" + login + "/" + p.label;
  put_file(media + "/DCIM/IMG_0001.jpg", said);
  const std::string share = "/run/user/" + uid + "/gvfs/smb-share:server=" + p.host + ",share=docs";
  put_file(share + "/report.docx", said);

  // The AI service: a real TLS server on loopback that answers every item
  // it is asked about and keeps each request body.
  test::TempDir dir;
  const test::TestCa ca = test::TestCa::create(dir.path());
  test::HttpsServer server(ca);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;  // operation, body
  for (std::string operation : {"explain", "review", "rank"}) {
    server.post("/v1/" + operation, [&, operation](const httplib::Request& rq, httplib::Response& rs) {
      {
        std::lock_guard lock(mutex);
        sent.emplace_back(operation, rq.body);
      }
      rs.set_content(ai_service_answer(operation, json::parse(rq.body, nullptr, false)).dump(),
                     "application/json");
    });
  }
  ai::provider::Settings service;
  service.endpoint = server.url("/");
  service.ca_file = ca.ca_file;
  service.token = [] { return std::optional<std::string>("t0ken"); };

  Harness h(std::make_shared<fs::RealFs>(), service);
  h.api->find_home = [home] { return std::optional<std::string>(home); };
  EXPECT_EQ(h.ok(cmd::tree_initialize, {{"path", "/run"}}), nullptr);
  h.wait_completed();
  ASSERT_EQ(h.ok(cmd::ai_set_excluded, {{"path", home + "/Downloads/old-installers"}, {"excluded", true}}),
            ordered_json({home + "/Downloads/old-installers"}));

  // Folders that hold the hidden item are refused as a whole.
  for (const auto& path : {home, home + "/Downloads"}) {
    EXPECT_EQ(h.rejected(cmd::ai_insights,
                         {{"request", {{"path", path}, {"lang", "en"}, {"consent", true}}}}),
              "ai_hidden")
        << path;
  }
  const std::vector<std::string> explained{
      home + "/Documents", home + "/.ssh", home + "/projects/site",
      home + "/projects/site/node_modules", large,
      home + "/Documents/" + std::string(100, 'd'), media, media + "/DCIM",
      "/run/media", "/run/user/" + uid + "/gvfs", share};
  for (const auto& path : explained) {
    SCOPED_TRACE(path);
    ordered_json reply =
        h.ok(cmd::ai_insights, {{"request", {{"path", path}, {"lang", "de"}, {"consent", true}}}});
    ASSERT_EQ(reply["items"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["items"][0]["source"], "ai");
  }
  ordered_json review =
      h.ok(cmd::ai_insights, {{"request", {{"lang", "en"}, {"consent", true}, {"review_ai", true}}}});
  bool suggested = false;
  for (const auto& row : review["items"]) {
    suggested = suggested || row["path"] == home + "/projects/site/node_modules";
    EXPECT_NE(row["path"], home + "/Downloads/old-installers");
  }
  EXPECT_TRUE(suggested) << "node_modules beside package.json is suggested: " << review.dump();

  std::lock_guard lock(mutex);
  std::map<std::string, int> count;
  for (const auto& [operation, body] : sent) {
    ++count[operation];
    SCOPED_TRACE(operation + " " + body);
    EXPECT_EQ(form_faults(body, operation), std::vector<std::string>{});
    EXPECT_EQ(leaks(body, p), std::vector<std::string>{});
  }
  EXPECT_EQ(count["explain"], static_cast<int>(explained.size()));
  EXPECT_EQ(count["rank"], 1);
  EXPECT_EQ(count["review"], 1);
}

}  // namespace
