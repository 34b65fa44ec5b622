/*
 * Tests the two-step review. ranked_candidates maps ids from the rank step back to candidates.
 * finalize checks the review step's answers and turns them into items. with_guided adds large
 * rule-matched candidates. Engine::review drives the whole flow against the fixture's fake server,
 * which is primed with replies for /v1/rank and /v1/review and records each request it receives.
 * Tests count those requests to prove what the engine remembers, and Hold mode keeps a reply
 * pending until release so a test can act while a call is in flight.
 */
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "ai/engine.h"
#include "ai/review.h"
#include "ai/service_fixture.h"
#include "support/eventually.h"

namespace {

using test::AiServiceTest;
using ai::review::ReviewCandidate;

// 2^30 bytes, the size around which the guided test places its candidates.
constexpr std::uint64_t kGiB = 1ull << 30;

// Builds a markable folder candidate whose item, brief and detail share one number, path and size.
// The optional rule fills both item.rule and brief.known_type.
ReviewCandidate candidate(std::uint64_t i, const std::string& path, std::uint64_t size,
                          std::optional<std::string> rule = std::nullopt) {
  ReviewCandidate c;
  c.item.path = path;
  c.item.input.i = i;
  c.item.input.kind = "folder";
  c.item.input.size = size;
  c.item.rule = rule;
  c.item.can_mark = true;
  c.brief.i = i;
  c.brief.location = path;
  c.brief.size = size;
  c.brief.kind = "folder";
  c.brief.known_type = rule;
  // ReviewDetail derives from ReviewBrief, so this assignment copies the brief into the detail's
  // base part. A test can then change a detail-only field without touching the brief.
  static_cast<ai::review::ReviewBrief&>(c.detail) = c.brief;
  return c;
}

// A well-formed answer for candidate i, with category cache unless given.
ai::Answer answer(std::uint64_t i, std::string category = "cache") {
  return {i, "Old build output", std::move(category), ""};
}

// The error code, or "ok".
std::string code(const std::expected<ai::ResultSet, std::string>& r) { return r ? "ok" : r.error(); }

// Item paths in result order, so a comparison checks order as well as membership.
std::vector<std::string> paths(const std::vector<ai::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path);
  return out;
}

// Ids are matched to candidates by number, not by list position, and come back in the service's
// order, so /b precedes /a. A candidate flagged vcs is dropped even when its id is listed. An
// empty id list gives an empty result.
TEST(AiRanked, IdsMapBackByNumberWithoutVersionControlledCandidates) {
  std::vector<ReviewCandidate> list{candidate(0, "/a", 3), candidate(2, "/b", 2), candidate(5, "/c", 1)};
  list[2].brief.vcs = true;
  auto ranked = ai::review::ranked_candidates(list, {2, 0, 5});
  ASSERT_TRUE(ranked);
  ASSERT_EQ(ranked->size(), 2u);
  EXPECT_EQ((*ranked)[0].item.path, "/b");
  EXPECT_EQ((*ranked)[1].item.path, "/a");
  EXPECT_TRUE(ai::review::ranked_candidates(list, {})->empty());

  // Repeated ids, an id that names no candidate (1), and a long run of repeated zeros are all
  // refused with the same code.
  const std::vector<std::vector<std::uint64_t>> refused{{0, 0}, {1}, std::vector<std::uint64_t>(25, 0)};
  for (const auto& ids : refused) {
    auto r = ai::review::ranked_candidates(list, ids);
    ASSERT_FALSE(r) << ids.size();
    EXPECT_EQ(r.error(), "ai_invalid_response");
  }
}

// finalize keeps at most the first 20 answers, then orders them largest first. Among answers 0 to
// 19 the largest is /d/119 at 1019 bytes.
TEST(AiFinalize, TwentySuggestionsAtMostAndTheRestUntested) {
  std::vector<ReviewCandidate> ranked;
  std::vector<ai::Answer> answers;
  for (std::uint64_t i = 0; i < 25; ++i) {
    ranked.push_back(candidate(i, "/d/" + std::to_string(100 + i), 1000 + i));
    answers.push_back(answer(i));
  }
  answers[21].category = "Cache";  // past the 20th: never looked at
  auto items = ai::review::finalize(ranked, answers);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 20u);
  EXPECT_EQ(items->front().path, "/d/119") << "largest first";
  for (const auto& item : *items) {
    // Every kept item is marked as coming from the AI and carries its answer.
    EXPECT_EQ(item.source, "ai");
    ASSERT_TRUE(item.answer);
  }

  // Inside the first 20, the same capitalised category is refused. Category matching is
  // case-sensitive, and one bad answer fails the whole set.
  answers[5].category = "Cache";
  auto failed = ai::review::finalize(ranked, answers);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "ai_invalid_response");
}

// Answers with category system, unknown or vcs are skipped, and so is a candidate flagged vcs.
// /a/b/inner and the larger /a/b nest, and only the one answered first survives.
TEST(AiFinalize, SkipsSystemDataAndOverlapsAndFailsOnStrangers) {
  std::vector<ReviewCandidate> ranked{candidate(0, "/a/b/inner", 5), candidate(1, "/a/b", 9),
                                      candidate(2, "/sys", 7), candidate(3, "/unk", 7),
                                      candidate(4, "/vcs", 7), candidate(5, "/repo", 7)};
  ranked[5].brief.vcs = true;
  auto items = ai::review::finalize(
      ranked, {answer(0), answer(1), answer(2, "system"), answer(3, "unknown"), answer(4, "vcs"), answer(5)});
  ASSERT_TRUE(items) << items.error();
  EXPECT_EQ(paths(*items), std::vector<std::string>{"/a/b/inner"}) << "the first of nested answers wins";

  struct Case {
    const char* what;
    std::vector<ai::Answer> answers;
  };
  // Each of these fails the whole call: a candidate number not in ranked, the same candidate
  // twice, a blank what, and seven answers for six candidates.
  const Case failing[] = {
      {"not ranked", {answer(9)}},
      {"repeated", {answer(0), answer(0)}},
      {"empty what", {{0, "  ", "cache", ""}}},
      {"too many", std::vector<ai::Answer>(7, answer(0))},
  };
  for (const Case& c : failing) {
    auto r = ai::review::finalize(ranked, c.answers);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "ai_invalid_response") << c.what;
  }
  EXPECT_TRUE(ai::review::finalize(ranked, {})->empty()) << "fewer answers are fine";
}

TEST(AiGuided, LargeGuidedCandidatesJoinUnlessTheyOverlapASuggestion) {
  std::vector<ReviewCandidate> all{
      candidate(0, "/docker.raw", kGiB, "dockerDisk"),
      candidate(1, "/small.raw", kGiB - 1, "dockerDisk"),
      candidate(2, "/a/c", kGiB, "archives"),
      candidate(3, "/a/bc", kGiB, "simulator"),
      candidate(4, "/a/b", kGiB, "androidEmulatorData"),
      candidate(5, "/ai/inner.iso", 2 * kGiB, "archives"),
      candidate(6, "/repo/disk", 3 * kGiB, "simulatorDevice"),
      candidate(7, "/big", 4 * kGiB, "cache"),
  };
  all[6].brief.vcs = true;  // still guided, though never explained
  ai::Item suggestion = candidate(8, "/ai", kGiB / 2).item;
  suggestion.source = "ai";
  const auto items = ai::review::with_guided({suggestion}, all);
  EXPECT_EQ(paths(items),
            (std::vector<std::string>{"/repo/disk", "/a/b", "/a/bc", "/a/c", "/docker.raw", "/ai"}));
  // Guided items keep source local and carry no answer.
  EXPECT_EQ(items[1].source, "local");
  EXPECT_FALSE(items[1].answer);
}

// Each test gets a fresh engine built from the fixture's settings. Its request sets consent and
// review_ai and has no path.
class AiReviewFlow : public AiServiceTest {
 protected:
  ai::Engine engine_{settings()};
  const ai::Request request_{.path = std::nullopt, .lang = "en", .consent = true, .review_ai = true};

  // n candidates numbered 0 to n-1, with sizes growing by 1000 bytes so the last is the largest.
  std::vector<ReviewCandidate> candidates(std::size_t n) {
    std::vector<ReviewCandidate> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(candidate(i, "/home/ann/p" + std::to_string(i), (100 + i) * 1000));
    }
    return out;
  }
  // Primes the rank reply with the given ids array and the review reply with the given answers
  // array.
  void serve(const std::string& ids, const std::string& answers) {
    server_.reply("/v1/rank", {.body = ok(R"({"ids":)" + ids + "}")});
    server_.reply("/v1/review", {.body = ok(R"({"answers":)" + answers + "}")});
  }
  // JSON text of n valid build-category answers for candidates 0 to n-1.
  static std::string answers_for(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
      out += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) +
             R"(,"what":"Old build output","category":"build"})";
    }
    return out + "]";
  }
  static std::string ids_for(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(i);
    return out + "]";
  }
};

// 31 candidates go to rank, and all appear in its metadata. 24 ids come back, and only those 24
// are described. finalize keeps 20 of them, and the 1 GiB guided candidate is added and sorts
// first, giving 21 items.
TEST_F(AiReviewFlow, RanksDescribesAndRemembersSoARepeatMakesNoCall) {
  auto list = candidates(30);
  list.push_back(candidate(30, "/home/ann/Android/avd", kGiB, "androidEmulatorData"));
  serve(ids_for(24), answers_for(24));
  auto first = engine_.review(list, request_, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->available);
  ASSERT_EQ(first->items.size(), 21u) << "20 suggestions plus the guided one";
  EXPECT_EQ(first->items.front().path, "/home/ann/Android/avd");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/rank");
  EXPECT_EQ(seen[1].path, "/v1/review");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body)["metadata"].size(), 31u);
  EXPECT_EQ(nlohmann::json::parse(seen[1].body)["metadata"].size(), 24u);

  // The same list and request are answered from the memo, with identical items and no new request.
  auto again = engine_.review(list, request_, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(paths(again->items), paths(first->items));
  EXPECT_EQ(server_.seen().size(), 2u) << "a repeated review makes no call";

  // Another language, a changed detail or a clear asks again.
  auto german = request_;
  german.lang = "de";
  ASSERT_TRUE(engine_.review(list, german, {}));
  EXPECT_EQ(server_.seen().size(), 4u);
  // A detail-only change costs a new pair of requests, so the memo compares details, not just
  // briefs.
  list[3].detail.other_file_count = 9;
  ASSERT_TRUE(engine_.review(list, request_, {}));
  EXPECT_EQ(server_.seen().size(), 6u);
  // forget clears the memo, so the next identical review calls again.
  ASSERT_TRUE(engine_.forget());
  ASSERT_TRUE(engine_.review(list, request_, {}));
  EXPECT_EQ(server_.seen().size(), 8u);
}

// With no candidates the rank step is skipped and only the review request is sent.
TEST_F(AiReviewFlow, AnEmptyListSendsOnlyTheReviewRequest) {
  serve("[]", "[]");
  auto r = engine_.review({}, request_, {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->items.empty());
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].path, "/v1/review");
  ASSERT_TRUE(engine_.review({}, request_, {}));
  EXPECT_EQ(server_.seen().size(), 1u) << "the empty result is remembered too";
}

// Request checks run before the memo lookup. The list just remembered still fails when consent is
// off or a path is set, an uppercase language code is refused, and an engine whose endpoint is
// cleared reports ai_unavailable.
TEST_F(AiReviewFlow, ChecksComeBeforeTheMemoAndFailuresFreeEverything) {
  serve("[0]", answers_for(1));
  auto list = candidates(2);
  ASSERT_TRUE(engine_.review(list, request_, {}));
  const std::size_t calls = server_.seen().size();

  const ai::Request refused[] = {
      {.path = std::nullopt, .lang = "en", .consent = false, .review_ai = true},
      {.path = "/home/ann", .lang = "en", .consent = true, .review_ai = true},
  };
  for (const auto& r : refused) EXPECT_EQ(code(engine_.review(list, r, {})), "ai_invalid_request");
  EXPECT_EQ(code(engine_.review(list, {.path = std::nullopt, .lang = "EN", .consent = true, .review_ai = true}, {})),
            "ai_invalid_language");
  auto s = settings();
  s.endpoint = "";
  ai::Engine off(s);
  EXPECT_EQ(code(off.review(list, request_, {})), "ai_unavailable");

  // A failing call: the locks come back and the memo is untouched.
  list.push_back(candidate(2, "/home/ann/new", 1));
  // The error code in a 429 reply is passed through as the result.
  server_.reply("/v1/rank", {.status = 429, .body = R"({"error":"ai_rate_limited"})"});
  EXPECT_EQ(code(engine_.review(list, request_, {})), "ai_rate_limited");
  serve("[7]", "[]");
  // Id 7 names no candidate, so the rank reply counts as invalid.
  EXPECT_EQ(code(engine_.review(list, request_, {})), "ai_invalid_response");
  // After both failures no call is counted as running and forget succeeds, so neither failure left
  // the engine held.
  EXPECT_EQ(engine_.calls_running(), 0u);
  EXPECT_TRUE(engine_.forget());
  EXPECT_GT(server_.seen().size(), calls);
}

TEST_F(AiReviewFlow, ExclusionsFilterTheCandidatesAndAChangeMidwayIsNotRemembered) {
  auto list = candidates(3);
  std::set<std::string> excluded{"/home/ann/p1"};
  std::mutex mutex;
  auto is_excluded = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    return excluded.contains(path);
  };
  // p1 is excluded before ranking, so only p0 and p2 are sent, as two metadata entries. The result
  // lists the larger p2 first.
  serve("[0,2]", R"([{"i":0,"what":"a","category":"build"},{"i":2,"what":"b","category":"build"}])");
  auto first = engine_.review(list, request_, is_excluded);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(paths(first->items), (std::vector<std::string>{"/home/ann/p2", "/home/ann/p0"}));
  EXPECT_EQ(nlohmann::json::parse(server_.seen()[0].body)["metadata"].size(), 2u);

  // The user excludes p2 while the service ranks: it is not described, and
  // the result is not remembered.
  server_.reply("/v1/rank", {.body = ok(R"({"ids":[0,2]})"), .mode = Mode::Hold});
  server_.reply("/v1/review", {.body = ok(R"({"answers":[{"i":0,"what":"a","category":"build"}]})")});
  auto changed = candidates(3);
  changed[0].detail.other_bytes = 1;  // not the remembered review
  // Runs on another thread so the test can change the exclusions while the rank reply is held.
  auto midway = std::async(std::launch::async, [&] { return engine_.review(changed, request_, is_excluded); });
  // Waits until the rank request is pending at the server.
  ASSERT_TRUE(test::eventually([&] { return server_.in_flight() == 1; }));
  {
    std::lock_guard lock(mutex);
    excluded.insert("/home/ann/p2");
  }
  server_.release();
  auto r = midway.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(paths(r->items), std::vector<std::string>{"/home/ann/p0"});
  // The review request carried only p0, so exclusions are applied again after ranking.
  EXPECT_EQ(nlohmann::json::parse(server_.seen().back().body)["metadata"].size(), 1u);

  // With p2 allowed again, the first review is still the one remembered.
  {
    std::lock_guard lock(mutex);
    excluded.erase("/home/ann/p2");
  }
  const std::size_t before = server_.seen().size();
  // The first list still matches the remembered review and makes no request.
  ASSERT_TRUE(engine_.review(list, request_, is_excluded));
  EXPECT_EQ(server_.seen().size(), before) << "the memo keeps the earlier review";
  // The changed list was not stored, because the exclusions changed during its run.
  ASSERT_TRUE(engine_.review(changed, request_, is_excluded));
  EXPECT_GT(server_.seen().size(), before) << "the midway result was not remembered";
}

// Only one review may run at a time. While one is held, a different review gets ai_busy, a
// remembered one is answered at once, and forget is refused as busy until the held call is
// released.
TEST_F(AiReviewFlow, ASecondReviewWhileOneRunsIsBusyUnlessTheMemoAnswers) {
  auto remembered = candidates(1);
  serve("[0]", answers_for(1));
  ASSERT_TRUE(engine_.review(remembered, request_, {}));

  server_.reply("/v1/rank", {.body = ok(R"({"ids":[0]})"), .mode = Mode::Hold});
  auto running = std::async(std::launch::async, [&] { return engine_.review(candidates(2), request_, {}); });
  ASSERT_TRUE(test::eventually([&] { return server_.in_flight() == 1; }));
  EXPECT_EQ(code(engine_.review(candidates(3), request_, {})), "ai_busy");
  EXPECT_TRUE(engine_.review(remembered, request_, {})) << "the memo answers without waiting";
  auto cleared = engine_.forget();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "ai_busy");
  server_.release();
  EXPECT_TRUE(running.get());
}

}  // namespace
