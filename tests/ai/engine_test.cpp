/*
 * Tests ai::Engine, which explains review items through a remote service and keeps the answers in
 * a per-user cache file, together with the free functions it relies on for language checks, answer
 * validation and cache keys. The AiServiceTest fixture supplies a scripted server_, settings() and
 * a temporary dir_. Server replies can be held, can stall after their headers, or can be released,
 * and the server records what it saw and how many calls ran at once. The engine tests cover
 * caching, the three-call limit, refusals while calls run and the order of request checks, while
 * the AiCacheFile tests write cache files by hand and read them with a fresh engine.
 */
#include "ai/engine.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/service_fixture.h"
#include "support/eventually.h"
#include "support/hostile_files.h"
#include "util/file.h"

namespace {

using namespace std::chrono_literals;
using test::AiServiceTest;

// Fixes every key field except the path and the index, so two items differ only in where they are.
ai::Item item_at(const std::string& path, std::size_t i = 0) {
  ai::Item item;
  item.path = path;
  item.input.i = i;
  item.input.sig = "cache";
  item.input.kind = "folder";
  item.input.size = 4096;
  item.can_enrich = true;
  return item;
}

ai::Input input_at(std::size_t i) {
  ai::Input in;
  in.i = i;
  return in;
}

ai::metadata::Metadata metadata_for(const std::string& location) {
  ai::metadata::Metadata m;
  m.location = location;
  m.size = 4096;
  m.kind = "folder";
  return m;
}

// Consent is set, so this request may call the service.
const ai::Request kExplain{.path = "/home/ann/.cache/thumbnails", .lang = "en", .consent = true};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission bits, so 0600 can be compared directly.
  return st.st_mode & 0777;
}

std::string read_text(const std::filesystem::path& path) {
  auto text = util::read_file(path.string());
  // A missing or unreadable file yields a marker text that never equals a saved cache.
  return text ? *text : "<unreadable>";
}

using Outcome = std::future<std::expected<ai::ResultSet, std::string>>;

class AiEngine : public AiServiceTest {
 protected:
  // Built from the fixture's settings; tests that need other settings build their own engines.
  ai::Engine engine_{settings()};

  // `n` explanations of distinct items on their own threads.
  std::vector<Outcome> explain_many(int n, const std::string& prefix) {
    // Each thread explains its own path, so no call can be served from another call's cached
    // answer.
    std::vector<Outcome> calls;
    for (int k = 0; k < n; ++k) {
      calls.push_back(std::async(std::launch::async, [this, k, prefix] {
        return explain(prefix + std::to_string(k));
      }));
    }
    return calls;
  }

  std::expected<ai::ResultSet, std::string> explain(const std::string& path, ai::Engine& engine) {
    return engine.explain(item_at(path), metadata_for(path), kExplain);
  }
  std::expected<ai::ResultSet, std::string> explain(const std::string& path) {
    return explain(path, engine_);
  }
};

TEST_F(AiEngine, AnExplanationIsAskedOnceThenCachedOnDiskForItsOwnerOnly) {
  server_.reply("/v1/explain", {.body = one_answer()});
  engine_.set_cache_dir(dir_ / "cache/quillmere");  // made on the first save

  auto first = explain("/home/ann/.cache/thumbnails");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->items.size(), 1u);
  EXPECT_EQ(first->items[0].source, "ai");
  EXPECT_EQ(first->items[0].answer->what, "Thumbnails");
  EXPECT_TRUE(first->available);

  auto second = explain("/home/ann/.cache/thumbnails");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->items[0].source, "cache");
  EXPECT_EQ(second->items[0].answer, first->items[0].answer);
  EXPECT_EQ(server_.seen().size(), 1u) << "the second explanation made no call";

  // Mode 0600 keeps the answers to the file's owner; the key is 64 characters, the hex digest form
  // that the AiKeys test checks.
  const auto file = dir_ / "cache/quillmere/ai-answers-v1.json";
  EXPECT_EQ(mode_of(file), 0600u);
  const auto saved = nlohmann::json::parse(read_text(file));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.begin().value()["answer"]["what"], "Thumbnails");
  EXPECT_EQ(saved.begin().key().size(), 64u);
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "cache/quillmere")) {
    EXPECT_EQ(entry.path().filename(), "ai-answers-v1.json") << "no temporary file is left";
  }

  // A new run reads it back and needs no call either.
  ai::Engine next(settings());
  // A second engine on the same folder serves from the file, so the server count stays at one.
  next.set_cache_dir(dir_ / "cache/quillmere");
  auto third = explain("/home/ann/.cache/thumbnails", next);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->items[0].source, "cache");
  EXPECT_EQ(server_.seen().size(), 1u);

  // forget rewrites the file as an empty object rather than removing it, and the file keeps its
  // mode.
  ASSERT_TRUE(engine_.forget());
  EXPECT_TRUE(engine_.cached().empty());
  EXPECT_EQ(read_text(file), "{}");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(AiEngine, ForgetWithoutAFileEmptiesMemoryOnly) {
  server_.reply("/v1/explain", {.body = one_answer()});
  ASSERT_TRUE(explain("/a"));
  EXPECT_EQ(engine_.cached().size(), 1u);
  ASSERT_TRUE(engine_.forget());
  EXPECT_TRUE(engine_.cached().empty());
  // With no cache folder set there is no cache file, so forget touches nothing on disk.
  EXPECT_FALSE(engine_.cache_file());
}

TEST_F(AiEngine, StalledRepliesGiveTheirSlotsBackAndLaterCallsGoThrough) {
  auto s = settings();
  // The fourth call's body must still beat it.
  s.body_limit = test::scaled(1s);
  ai::Engine engine(s);
  // Each reply sends its headers and then stalls, so the three calls hold all three slots.
  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::StallAfterHeaders});
  std::vector<Outcome> stalled;
  for (int n = 0; n < 3; ++n) {
    stalled.push_back(std::async(std::launch::async, [&, n] {
      return explain("/stalled/" + std::to_string(n), engine);
    }));
  }
  ASSERT_TRUE(test::eventually([&] { return server_.in_flight() == 3; }));
  // The fourth call waits for a slot, which only a failed stall can free.
  server_.reply("/v1/explain", {.body = one_answer()});
  auto fourth = std::async(std::launch::async, [&] { return explain("/fourth", engine); });
  // Generous: only a body that is never bounded would miss it.
  const bool through = fourth.wait_for(test::scaled(60s)) == std::future_status::ready;
  server_.release();  // lets a stalled reply end, should the limit not hold
  ASSERT_TRUE(through) << "the fourth call never got a slot";
  // The stalled calls end through the body limit and report ai_provider_failed, which frees their
  // slots.
  for (auto& f : stalled) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ai_provider_failed");
  }
  auto done = fourth.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->items[0].source, "ai");
  EXPECT_EQ(engine.calls_running(), 0u);
  // forget succeeds only once no call is running; compare the ai_busy test below.
  EXPECT_TRUE(engine.forget()) << "no call holds the cache any more";
}

TEST_F(AiEngine, AtMostThreeCallsReachTheServiceAtOnce) {
  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::Hold});
  // Six distinct calls against held replies: three reach the server and three wait at the gate.
  auto calls = explain_many(6, "/item/");
  ASSERT_TRUE(test::eventually([&] { return server_.in_flight() == 3; }));
  // Room for a fourth to show up if the gate let it through.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine_.calls_running(), 3u);
  server_.release();
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(server_.seen().size(), 6u);
  // All six pass in the end, never more than three at once.
  EXPECT_EQ(server_.max_in_flight(), 3);
}

TEST_F(AiEngine, ClearingWhileAnExplanationWaitsIsRefusedAndChangesNothing) {
  engine_.set_cache_dir(dir_.path());
  server_.reply("/v1/explain", {.body = one_answer()});
  ASSERT_TRUE(explain("/kept"));
  const std::string before = read_text(dir_ / "ai-answers-v1.json");

  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::Hold});
  auto waiting = std::async(std::launch::async, [&] { return explain("/waiting"); });
  ASSERT_TRUE(test::eventually([&] { return server_.in_flight() == 1; }));
  // A call in flight makes forget fail with ai_busy and leaves both memory and the file as they
  // were.
  auto cleared = engine_.forget();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "ai_busy");
  EXPECT_EQ(engine_.cached().size(), 1u);
  EXPECT_EQ(read_text(dir_ / "ai-answers-v1.json"), before);
  server_.release();
  ASSERT_TRUE(waiting.get());
  // The held call still stores its answer once released, giving two entries.
  EXPECT_EQ(engine_.cached().size(), 2u);
  EXPECT_TRUE(engine_.forget());
}

TEST_F(AiEngine, AnswersThatFailTheCheckAreNotCachedAndFreeEverything) {
  engine_.set_cache_dir(dir_.path());
  // Each malformed reply, including two answers for a single input and an empty answer list, is
  // refused as ai_invalid_response, caches nothing and frees its slot.
  const std::string two = ok(R"({"answers":[{"i":0,"what":"a","category":"cache"},)"
                             R"({"i":1,"what":"b","category":"cache"}]})");
  for (const std::string& reply : {two, one_answer(1), one_answer(0, "Cache"), ok(R"({"answers":[]})")}) {
    server_.reply("/v1/explain", {.body = reply});
    auto r = explain("/x");
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error(), "ai_invalid_response") << reply;
    EXPECT_TRUE(engine_.cached().empty());
    EXPECT_EQ(engine_.calls_running(), 0u);
  }
  // No failed call writes the cache file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ai-answers-v1.json"));
  EXPECT_TRUE(engine_.forget());
}

TEST_F(AiEngine, ExplainChecksTheRequestThenTheLanguageThenTheService) {
  struct Case {
    ai::Request request;
    std::string code;
  };
  // The xx case also sets review_ai and is rejected as an invalid request rather than an invalid
  // language, so the request is checked before the language. EN, pt-br and zh fail only on the
  // language.
  const Case cases[] = {
      {{.path = "/x", .lang = "en", .consent = false}, "ai_invalid_request"},
      {{.path = std::nullopt, .lang = "en", .consent = true}, "ai_invalid_request"},
      {{.path = "/x", .lang = "xx", .consent = true, .review_ai = true}, "ai_invalid_request"},
      {{.path = "/x", .lang = "EN", .consent = true}, "ai_invalid_language"},
      {{.path = "/x", .lang = "pt-br", .consent = true}, "ai_invalid_language"},
      {{.path = "/x", .lang = "zh", .consent = true}, "ai_invalid_language"},
  };
  for (const Case& c : cases) {
    auto r = engine_.explain(item_at("/x"), metadata_for("/x"), c.request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.code) << c.request.lang;
  }
  EXPECT_EQ(server_.requests(), 0);

  auto s = settings();
  // An empty endpoint makes the engine unavailable, and it refuses before reading the token that
  // token_reads_ counts.
  s.endpoint = "";
  ai::Engine off(s);
  EXPECT_FALSE(off.available());
  auto unavailable = off.explain(item_at("/x"), metadata_for("/x"), kExplain);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "ai_unavailable");
  EXPECT_EQ(token_reads_, 0);
}

// Codes are matched exactly: case, region spelling and a trailing space all matter, and bare pt or
// zh is not accepted.
TEST(AiLanguages, TheFourteenCodesExactly) {
  for (const char* code : {"en", "de", "es", "fr", "it", "ja", "ko", "pl", "ru", "tr", "uk", "ar",
                           "pt-BR", "zh-Hans"}) {
    EXPECT_TRUE(ai::is_language(code)) << code;
  }
  for (const char* code : {"EN", "pt-br", "pt", "zh", "zh-hans", "", "en "}) {
    EXPECT_FALSE(ai::is_language(code)) << code;
  }
}

TEST(AiValidate, AnswersMustBeWellFormedAndMatchTheInputsOneToOne) {
  const std::vector<ai::Input> one{input_at(3)};
  const ai::Answer good{3, "Build output", "build", ""};
  auto with = [&](auto change) {
    ai::Answer a = good;
    change(a);
    return a;
  };
  struct Case {
    const char* what;
    std::vector<ai::Input> inputs;
    std::vector<ai::Answer> answers;
    bool valid;
  };
  const std::string e_acute = "\u00e9";  // two bytes, one character
  std::string long_accented;
  for (int n = 0; n < 500; ++n) long_accented += e_acute;
  // what must not be blank (U+3000 and tab count as blank), must be at most 500 characters and
  // must hold no control characters. remove_in may be empty or up to 200 characters without a line
  // feed. category must be lower case, and each answer's i must match an input exactly once. 500
  // two-byte letters pass, so the limits count characters.
  const Case cases[] = {
      {"matching", one, {good}, true},
      {"both empty", {}, {}, true},
      {"no answer", one, {}, false},
      {"blank what", one, {with([](ai::Answer& a) { a.what = " \u3000\t"; })}, false},
      {"500 chars", one, {with([](ai::Answer& a) { a.what = std::string(500, 'w'); })}, true},
      {"501 chars", one, {with([](ai::Answer& a) { a.what = std::string(501, 'w'); })}, false},
      {"500 two-byte chars", one, {with([&](ai::Answer& a) { a.what = long_accented; })}, true},
      {"tab in what", one, {with([](ai::Answer& a) { a.what = "a\tb"; })}, false},
      {"C1 control", one, {with([](ai::Answer& a) { a.what = "a\u0085b"; })}, false},
      {"remove_in 200", one, {with([](ai::Answer& a) { a.remove_in = std::string(200, 'r'); })}, true},
      {"remove_in 201", one, {with([](ai::Answer& a) { a.remove_in = std::string(201, 'r'); })}, false},
      {"line feed in remove_in", one, {with([](ai::Answer& a) { a.remove_in = "a\nb"; })}, false},
      {"Cache", one, {with([](ai::Answer& a) { a.category = "Cache"; })}, false},
      {"app_data", one, {with([](ai::Answer& a) { a.category = "app_data"; })}, true},
      {"other index", one, {with([](ai::Answer& a) { a.i = 4; })}, false},
      {"repeated index", {input_at(3), input_at(4)}, {good, good}, false},
      {"two inputs", {input_at(3), input_at(4)}, {good, with([](ai::Answer& a) { a.i = 4; })}, true},
  };
  for (const Case& c : cases) {
    auto r = ai::validate(c.inputs, c.answers);
    EXPECT_EQ(r.has_value(), c.valid) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), "ai_invalid_response");
    }
  }
}

TEST(AiKeys, EverythingButTheIndexChangesTheItemKey) {
  const ai::Item base = item_at("/home/ann/.cache", 0);
  const std::string id = "cloudflare:https://a/:openai-luna:low";
  // The key is a 64-digit lower-case hex string over the item's fields, the language and the
  // engine identity.
  const std::string k = ai::key(base, "en", id);
  ASSERT_EQ(k.size(), 64u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);

  ai::Item moved = base;
  moved.input.i = 7;
  // The index is left out, so an item moved to another position keeps its key.
  EXPECT_EQ(ai::key(moved, "en", id), k);

  std::vector<ai::Item> changed(6, base);
  changed[0].path = "/home/ann/.cache2";
  changed[1].input.sig = "build";
  changed[2].input.personal = true;
  changed[3].input.kind = "file";
  changed[4].input.size += 1;
  changed[5].input.children = {"2 .mp4"};
  // Changing any one of path, sig, personal, kind, size or children changes the key.
  for (const ai::Item& item : changed) EXPECT_NE(ai::key(item, "en", id), k);
  EXPECT_NE(ai::key(base, "de", id), k);
  EXPECT_NE(ai::key(base, "en", id + "x"), k);

  ai::metadata::Metadata m = metadata_for("~/.cache");
  // explanation_key also covers the metadata, down to whether the drive is removable, and differs
  // from the plain key here.
  const std::string e = ai::explanation_key(k, m);
  m.environment.drive.removable = true;
  EXPECT_NE(ai::explanation_key(k, m), e);
  EXPECT_NE(e, k);
}

// Cache files written by hand, read by a fresh engine.
class AiCacheFile : public AiServiceTest {
 protected:
  // Builds one member of the cache object: the key mapped to the answer and its at time.
  static std::string entry(const std::string& key, std::uint64_t at,
                           const std::string& answer = R"({"i":0,"what":"w","category":"cache","remove_in":""})") {
    return "\"" + key + R"(":{"answer":)" + answer + R"(,"at":)" + std::to_string(at) + "}";
  }
  static std::string hex_key(int n) {
    char buf[65];
    // Zero-padded to 64 hex digits, the same length as real keys.
    std::snprintf(buf, sizeof buf, "%064x", n);
    return buf;
  }
  std::map<std::string, ai::Cached> load(const std::string& text) {
    // Writes the text as the whole file; a fresh engine then reads it on set_cache_dir.
    std::ofstream(dir_ / "ai-answers-v1.json", std::ios::binary | std::ios::trunc) << text;
    ai::Engine engine(settings());
    engine.set_cache_dir(dir_.path());
    EXPECT_EQ(engine.cache_file(), std::filesystem::path(dir_ / "ai-answers-v1.json"));
    return engine.cached();
  }
};

TEST_F(AiCacheFile, LoadingKeepsFreshEntriesOfAWellFormedFileOnly) {
  const std::uint64_t t = ai::now();
  const std::string a = hex_key(1), b = hex_key(2);
  struct Case {
    const char* what;
    std::string text;
    std::size_t loaded;
  };
  // 2,592,000 seconds is 30 days: an entry that old is dropped, one a second younger is kept, and
  // future times are kept. Any fault in the shape, such as trailing text, a fifth answer field, a
  // missing category, a repeated or negative at, or one bad entry, empties the whole load. Unknown
  // entry members and an array answer are accepted.
  const Case cases[] = {
      {"fresh", "{" + entry(a, t - 2'591'999) + "}", 1},
      {"stale", "{" + entry(a, t - 2'592'000) + "}", 0},
      {"future", "{" + entry(a, t + 1000) + "}", 1},
      {"trailing white space", "{" + entry(a, t) + "} \t\r\n", 1},
      {"trailing text", "{" + entry(a, t) + "}x", 0},
      {"fifth answer field", "{" + entry(a, t, R"({"i":0,"what":"w","category":"c","remove_in":"","x":1})") + "}", 0},
      {"no category", "{" + entry(a, t, R"({"i":0,"what":"w","remove_in":""})") + "}", 0},
      {"no remove_in", "{" + entry(a, t, R"({"i":0,"what":"w","category":"cache"})") + "}", 1},
      {"answer as array", "{" + entry(a, t, R"([0,"w","cache"])") + "}", 1},
      {"extra entry member", "{\"" + a + R"(":{"answer":[0,"w","cache"],"note":true,"at":)" + std::to_string(t) + "}}", 1},
      {"at given twice", "{\"" + a + R"(":{"answer":[0,"w","cache"],"at":1,"at":2}})", 0},
      {"negative at", "{\"" + a + R"(":{"answer":[0,"w","cache"],"at":-1}})", 0},
      {"bad second entry", "{" + entry(a, t) + ",\"" + b + "\":{\"at\":1}}", 0},
      {"an array", "[" + entry(a, t) + "]", 0},
      {"key given twice", "{" + entry(a, t - 2'592'000) + "," + entry(a, t) + "}", 1},
      {"empty", "{}", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.text).size(), c.loaded) << c.what << ": " << c.text;
  // The later of a key given twice wins.
  EXPECT_EQ(load("{" + entry(a, t - 5) + "," + entry(a, t - 3) + "}").at(a).at, t - 3);
}

TEST_F(AiCacheFile, LoadingStopsAtTwoMillionBytesAndAt256SmallestKeys) {
  const std::uint64_t t = ai::now();
  // One entry, grown by a member the reader skips.
  const std::string head = "{\"" + hex_key(1) + R"(":{"answer":[0,"w","cache"],"at":)" +
                           std::to_string(t) + R"(,"pad":")";
  // Built to exactly 2,000,000 bytes, the file loads; one more p makes 2,000,001 bytes and nothing
  // loads.
  std::string text = head + std::string(2'000'000 - head.size() - 3, 'p') + "\"}}";
  ASSERT_EQ(text.size(), 2'000'000u);
  EXPECT_EQ(load(text).size(), 1u);
  text.insert(text.size() - 3, "p");
  EXPECT_EQ(load(text).size(), 0u);

  std::string many = "{";
  // 300 entries are written from key 300 down to key 1; after loading, 256 remain, keys 1 through
  // 256.
  for (int n = 300; n >= 1; --n) many += (n == 300 ? "" : ",") + entry(hex_key(n), t - n);
  many += "}";
  const auto loaded = load(many);
  ASSERT_EQ(loaded.size(), 256u);
  EXPECT_EQ(loaded.begin()->first, hex_key(1));
  EXPECT_EQ(loaded.rbegin()->first, hex_key(256)) << "the smallest keys, not the newest";
}

TEST_F(AiCacheFile, WhatIsNotOurFileLeavesTheCacheEmptyWithoutHanging) {
  const std::string file = dir_ / "ai-answers-v1.json";
  const std::string valid = "{" + entry(hex_key(1), ai::now()) + "}";
  for (const auto& c : test::hostile_cases()) {
    SCOPED_TRACE(c.name);
    // Each hostile file is placed at the cache path, and loading must end with an empty cache.
    test::place_hostile(file, c.kind, valid, ai::kMaxCacheFileBytes);
    ai::Engine engine(settings());
    engine.set_cache_dir(dir_.path());
    EXPECT_TRUE(engine.cached().empty());
    EXPECT_EQ(engine.cache_file(), std::filesystem::path(file)) << "still bound, for saving";
  }
}

TEST_F(AiCacheFile, AStoreBeyond256DropsTheOldestAndOfTwoTheSmallerKey) {
  const std::uint64_t t = ai::now();
  std::string text = "{";
  for (int n = 1; n <= 256; ++n) {
    // Keys 40 and 41 share the oldest time, so storing a 257th entry must choose between them by
    // key.
    const std::uint64_t at = (n == 40 || n == 41) ? t - 1000 : t - 10;
    text += (n == 1 ? "" : ",") + entry(hex_key(n), at);
  }
  std::ofstream(dir_ / "ai-answers-v1.json") << text << "}";
  ai::Engine engine(settings());
  engine.set_cache_dir(dir_.path());
  server_.reply("/v1/explain", {.body = one_answer()});
  ASSERT_TRUE(engine.explain(item_at("/new"), metadata_for("/new"), kExplain));
  const auto after = engine.cached();
  EXPECT_EQ(after.size(), 256u);
  EXPECT_FALSE(after.contains(hex_key(40)));
  EXPECT_TRUE(after.contains(hex_key(41)));
  const auto saved = nlohmann::json::parse(read_text(dir_ / "ai-answers-v1.json"));
  // The saved file holds the same 256 entries.
  EXPECT_EQ(saved.size(), 256u);
}

TEST_F(AiCacheFile, AFreshCachedAnswerServesEvenWithoutTheServiceButMustFitTheItem) {
  auto s = settings();
  s.endpoint = "http://127.0.0.1:1/";  // not usable, yet part of the identity
  ai::Engine probe(s);
  const ai::Item item = item_at("/home/ann/.cache/thumbnails");
  const auto m = metadata_for("~/.cache/thumbnails");
  // probe only supplies the identity; the stored key combines the item key with the metadata, the
  // way explain looks it up.
  const std::string k = ai::explanation_key(ai::key(item, "en", probe.identity()), m);
  const std::uint64_t t = ai::now();

  std::ofstream(dir_ / "ai-answers-v1.json") << "{" << entry(k, t) << "}";
  ai::Engine offline(s);
  offline.set_cache_dir(dir_.path());
  auto served = offline.explain(item, m, kExplain);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(served->items[0].source, "cache");
  // The answer comes from the cache while available reports that the service cannot be used.
  EXPECT_FALSE(served->available);

  // Stored under another index than the item's: refused, and kept.
  std::ofstream(dir_ / "ai-answers-v1.json", std::ios::trunc)
      << "{" << entry(k, t, R"({"i":5,"what":"w","category":"cache"})") << "}";
  ai::Engine mismatched(s);
  mismatched.set_cache_dir(dir_.path());
  auto refused = mismatched.explain(item, m, kExplain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ai_invalid_response");
  EXPECT_EQ(mismatched.cached().size(), 1u);
  // Neither engine read the token.
  EXPECT_EQ(token_reads_, 0);
}

TEST_F(AiCacheFile, ResolveAttachesCachedAnswersAndNeverCallsTheService) {
  ai::Engine probe(settings());
  ai::Item cached = item_at("/home/ann/.cache", 2);
  ai::Item lacking = item_at("/home/ann/Videos", 3);
  ai::Item ruled = item_at("/home/ann/x.iso", 4);
  ruled.rule = "archives";
  ai::Item fixed = item_at("/home/ann/fixed", 5);
  fixed.can_enrich = false;
  // resolve looks up the plain key, not the explanation key.
  const std::string k = ai::key(cached, "en", probe.identity());
  std::ofstream(dir_ / "ai-answers-v1.json") << "{" << entry(k, ai::now()) << "}";
  ai::Engine engine(settings());
  engine.set_cache_dir(dir_.path());

  const ai::Request look{.path = std::nullopt, .lang = "en"};
  // Without consent, resolve only attaches what is cached; an item without a cached answer comes
  // back unanswered.
  auto r = engine.resolve({cached, lacking, ruled, fixed}, look);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 4u);
  EXPECT_EQ(r->items[0].source, "cache");
  EXPECT_EQ(r->items[0].answer->i, 2u) << "the index is the item's own";
  EXPECT_FALSE(r->items[1].answer);
  EXPECT_TRUE(r->available);

  auto bad_language = engine.resolve({cached}, {.path = std::nullopt, .lang = "EN"});
  ASSERT_FALSE(bad_language);
  EXPECT_EQ(bad_language.error(), "ai_invalid_language");

  // With consent, a candidate still lacking an answer is refused; ruled
  // items count only when a path was asked about.
  const ai::Request consented{.path = std::nullopt, .lang = "en", .consent = true};
  // ruled has a rule and fixed cannot be enriched, so neither needs a cached answer when no path
  // is given.
  EXPECT_TRUE(engine.resolve({cached, ruled, fixed}, consented));
  auto refused = engine.resolve({cached, lacking}, consented);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ai_invalid_request");
  auto with_path = engine.resolve({ruled}, {.path = "/home/ann", .lang = "en", .consent = true});
  ASSERT_FALSE(with_path);
  EXPECT_EQ(with_path.error(), "ai_invalid_request");

  auto s = settings();
  s.endpoint = "";
  ai::Engine off(s);
  // An engine without an endpoint refuses an uncached item under consent as unavailable.
  auto unavailable = off.resolve({lacking}, consented);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "ai_unavailable");
  // No resolve in this test reaches the server.
  EXPECT_EQ(server_.requests(), 0);
  EXPECT_EQ(engine.calls_running(), 0u);
}

TEST_F(AiEngine, AResolveThatMustBeRefusedWaitsForASlotFirst) {
  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::Hold});
  auto calls = explain_many(3, "/held/");
  ASSERT_TRUE(test::eventually([&] { return server_.in_flight() == 3; }));
  auto refused = std::async(std::launch::async, [&] {
    return engine_.resolve({item_at("/lacking")}, {.path = std::nullopt, .lang = "en", .consent = true});
  });
  // Only after release frees a slot does the resolve reach the lacking item and refuse it.
  EXPECT_EQ(refused.wait_for(300ms), std::future_status::timeout) << "it waits while three calls run";
  server_.release();
  auto r = refused.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ai_invalid_request");
  for (auto& c : calls) EXPECT_TRUE(c.get());
}

}  // namespace
