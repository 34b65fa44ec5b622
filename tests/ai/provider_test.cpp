/*
 * Checks the client that sends metadata to the remote service: the exact request it posts, the
 * size caps on bodies in both directions, how statuses, error bodies, malformed envelopes and
 * transport failures map to error codes, and when nothing is sent at all. Most tests run against
 * the AiServiceTest fixture's server, told per path how to reply through server_.reply and
 * recording each request for server_.seen, with settings() supplying token, endpoint and CA file.
 * The last tests check endpoint validation, the identity string and token-file reading without a
 * server.
 */
#include "ai/provider.h"

#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/service_fixture.h"
#include "support/eventually.h"
#include "support/uuid_form.h"

namespace {

using namespace std::chrono_literals;
using test::AiServiceTest;

// Every other field keeps its default, which the request body below shows as "i":0, an empty
// children list and an unknown drive.
ai::metadata::Metadata small_metadata(std::string location = "~/x") {
  ai::metadata::Metadata m;
  m.location = std::move(location);
  m.size = 5;
  m.kind = "folder";
  return m;
}

class AiProvider : public AiServiceTest {
 protected:
  // German is the default, so a test that names no language sees "lang":"de" in the body.
  std::expected<std::vector<ai::Answer>, std::string> explain(const ai::metadata::Metadata& m,
                                                              const std::string& lang = "de") {
    return ai::provider::explain(settings(), m, lang);
  }
};

TEST_F(AiProvider, PostsSortedBodyWithBearerTypeAndAFreshRequestIdEachCall) {
  server_.reply("/v1/explain", {.body = one_answer()});
  auto first = explain(small_metadata());
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0], (ai::Answer{0, "Thumbnails", "cache", ""}));
  ASSERT_TRUE(explain(small_metadata()));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/explain");
  // The body's keys are sorted at every level, from "effort" to "version" outside and from
  // "can_move_to_trash" to "size" inside "metadata".
  EXPECT_EQ(seen[0].body,
            R"({"effort":"low","lang":"de","metadata":{"can_move_to_trash":false,"children":[],)"
            R"("children_sample_incomplete":false,"contents_unreadable":false,"environment":)"
            R"({"drive":{"kind":"unknown","network":null,"removable":null},"platform":"linux"},)"
            R"("i":0,"kind":"folder","known_type":null,"location":"~/x","size":5},)"
            R"("profile":"openai-luna","version":12})");
  std::set<std::string> ids;
  for (const auto& s : seen) {
    // Each request carries the token as a bearer credential, a single content type, a user agent
    // with the build's version and a request id in UUID version 4 form; the set then shows the two
    // ids differ.
    EXPECT_EQ(s.headers.find("authorization")->second, "Bearer t0ken");
    EXPECT_EQ(s.headers.find("content-type")->second, "application/json");
    EXPECT_EQ(s.headers.find("user-agent")->second, "Quillmere/" QUILLMERE_VERSION);
    EXPECT_EQ(s.headers.count("content-type"), 1u);
    const std::string id = s.headers.find("x-request-id")->second;
    EXPECT_THAT(id, ::testing::MatchesRegex(test::kUuidV4Form));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2u) << "every request has its own id";
}

TEST_F(AiProvider, RequestBodiesAreSentUpTo256000BytesAndNoFurther) {
  server_.reply("/v1/explain", {.body = one_answer()});
  ASSERT_TRUE(explain(small_metadata("a")));
  const std::size_t base = server_.seen().back().body.size();
  // The location "a" adds one byte to base, so a location of 1 + 256000 - base bytes makes the
  // body exactly 256000: with a base of 300 the location is 255701 bytes and the body 300 - 1 +
  // 255701.
  const std::string exact(1 + 256'000 - base, 'a');

  ASSERT_TRUE(explain(small_metadata(exact)));
  EXPECT_EQ(server_.seen().back().body.size(), 256'000u);

  auto over = explain(small_metadata(exact + "a"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "ai_invalid_request");
  EXPECT_EQ(server_.requests(), 2) << "an oversized body is never sent";
}

TEST_F(AiProvider, ReplyBodiesAreReadUpTo128000Bytes) {
  const std::string head = R"({"pad":")";
  // tail is the answer reply without its opening brace, so head, padding and tail form one object
  // with an extra "pad" key, filled to exactly 128000 bytes.
  const std::string tail = R"(",)" + one_answer().substr(1);
  const std::string exact = head + std::string(128'000 - head.size() - tail.size(), 'p') + tail;
  ASSERT_EQ(exact.size(), 128'000u);
  server_.reply("/v1/explain", {.body = exact});
  EXPECT_TRUE(explain(small_metadata()));

  // One more "p" makes 128001 bytes, which the client turns down.
  server_.reply("/v1/explain", {.body = head + "p" + exact.substr(head.size())});
  auto over = explain(small_metadata());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "ai_invalid_response");
}

TEST_F(AiProvider, RepliesMapToTheirCodes) {
  const std::string valid = R"({"answers":[{"i":0,"what":"x","category":"cache"}]})";
  struct Case {
    int status;
    std::string body;
    std::string code;  // empty: success
  };
  // On a failing status, a known lowercase code in "error" is passed on except ai_invalid_request,
  // which becomes ai_provider_failed; any other error value or shape is ai_provider_failed and a
  // non-JSON body is ai_invalid_response; a 302 counts as failing. On 200 the envelope must name
  // the expected profile, give prompt_version as the integer 12 and hold a result, whose extra
  // keys, non-integer index such as 1e1, null text or bare string are rejected.
  const Case cases[] = {
      {503, R"({"error":"ai_busy"})", "ai_busy"},
      {504, R"({"error":"ai_timeout"})", "ai_timeout"},
      {503, R"({"error":"ai_unavailable"})", "ai_unavailable"},
      {429, R"({"error":"ai_rate_limited"})", "ai_rate_limited"},
      {502, R"({"error":"ai_invalid_response"})", "ai_invalid_response"},
      {400, R"({"error":"ai_invalid_request"})", "ai_provider_failed"},
      {500, R"({"error":"ai_provider_failed"})", "ai_provider_failed"},
      {500, R"({"error":"AI_BUSY"})", "ai_provider_failed"},
      {500, R"({"error":5})", "ai_provider_failed"},
      {500, R"({})", "ai_provider_failed"},
      {500, R"([1])", "ai_provider_failed"},
      {500, "<html>oops</html>", "ai_invalid_response"},
      {302, R"({"error":"ai_busy"})", "ai_busy"},
      {200, "not json", "ai_invalid_response"},
      {200, "", "ai_invalid_response"},
      {200, R"({"profile":"openai-sun","prompt_version":12,"result":)" + valid + "}", "ai_invalid_response"},
      {200, R"({"profile":"openai-luna","prompt_version":12.0,"result":)" + valid + "}", "ai_invalid_response"},
      {200, R"({"profile":"openai-luna","prompt_version":11,"result":)" + valid + "}", "ai_invalid_response"},
      {200, R"({"profile":"openai-luna","prompt_version":12})", "ai_invalid_response"},
      {200, ok(R"({"answers":[],"more":1})"), "ai_invalid_response"},
      {200, ok(R"({"answers":[{"i":1e1,"what":"x","category":"cache"}]})"), "ai_invalid_response"},
      {200, ok(R"({"answers":[{"i":0,"what":null,"category":"cache"}]})"), "ai_invalid_response"},
      {200, ok(R"({"answers":[{"i":0,"what":"x","category":"cache","note":""}]})"), "ai_invalid_response"},
      {200, ok(R"("answers")"), "ai_invalid_response"},
      // Accepted forms: arrays of field values, an absent "remove_in", an
      // "error" beside a success, a key given twice keeping its last value.
      {200, ok(valid), ""},
      {200, ok(R"([[[0,"x","cache"]]])"), ""},
      {200, ok(R"({"answers":[[0,"x","cache","rm -r"]]})"), ""},
      {200, R"({"error":"ai_busy",)" + ok(valid).substr(1), ""},
      {200, R"({"profile":"other","profile":"openai-luna","prompt_version":12,"result":)" + valid + "}", ""},
  };
  for (const Case& c : cases) {
    server_.reply("/v1/explain", {.status = c.status, .body = c.body});
    auto got = explain(small_metadata());
    if (c.code.empty()) {
      EXPECT_TRUE(got) << c.status << " " << c.body << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.status << " " << c.body;
      EXPECT_EQ(got.error(), c.code) << c.status << " " << c.body;
    }
  }
}

TEST_F(AiProvider, TransportFailuresMapToTimeoutOrProviderFailed) {
  auto s = settings();
  // Short, so that the stages that run into them end soon; scaled, so that a
  // sanitizer build's slow handshake still beats them.
  s.head_limit = test::scaled(1s);
  s.body_limit = test::scaled(1s);
  // Held replies send no headers, so the head limit runs out and the call ends in ai_timeout.
  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::Hold});
  auto held = ai::provider::explain(s, small_metadata(), "en");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "ai_timeout");

  // Headers arrive but the body stalls; running into the body limit gives ai_provider_failed, not
  // ai_timeout.
  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::StallAfterHeaders});
  auto stalled = ai::provider::explain(s, small_metadata(), "en");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "ai_provider_failed");

  server_.reply("/v1/explain", {.body = one_answer(), .mode = Mode::Drop});
  auto dropped = ai::provider::explain(s, small_metadata(), "en");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "ai_provider_failed");

  server_.reply("/v1/explain", {.body = one_answer()});
  s.ca_file.clear();  // the system's CAs do not know the test server
  // Reading the system's whole CA store may outlast the short limits above
  // on a loaded machine; the refusal is what this case is about.
  s.head_limit = settings().head_limit;
  auto untrusted = ai::provider::explain(s, small_metadata(), "en");
  ASSERT_FALSE(untrusted);
  // A certificate the CA store cannot verify is ai_provider_failed, the same code as a dropped
  // connection.
  EXPECT_EQ(untrusted.error(), "ai_provider_failed");
}

TEST_F(AiProvider, WithoutATokenOrAUsableEndpointNothingIsSent) {
  server_.reply("/v1/explain", {.body = one_answer()});
  auto s = settings();
  // This token source returns nothing and touches no counter, so token_reads_ below speaks only
  // for the plain-http case.
  s.token = [] { return std::optional<std::string>(); };
  auto no_token = ai::provider::explain(s, small_metadata(), "en");
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error(), "ai_unavailable");

  s = settings();
  s.endpoint = "http://127.0.0.1:" + std::to_string(server_.port()) + "/";
  auto plain = ai::provider::explain(s, small_metadata(), "en");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "ai_unavailable");
  EXPECT_EQ(token_reads_, 0) << "a refused endpoint ends the call before the token";
  EXPECT_EQ(server_.requests(), 0);
}

TEST(AiEndpoint, OnlyAnHttpsHostRootPasses) {
  // Only an https URL with a host, an optional port and at most a bare "/" passes; a further path,
  // a user or password part, a query or fragment even when empty, a missing scheme, an empty host
  // or a space is refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://ai.example", true},
      {"https://ai.example/", true},
      {"https://ai.example:8443/", true},
      {"https://ai.example/v1", false},
      {"https://ai.example/v1/", false},
      {"http://ai.example/", false},
      {"https://user@ai.example/", false},
      {"https://user:pw@ai.example/", false},
      {"https://:pw@ai.example/", false},
      {"https://ai.example/?", false},
      {"https://ai.example/#", false},
      {"https://ai.example/?a=1", false},
      {"https://ai.example/#top", false},
      {"ai.example", false},
      {"", false},
      {"https://", false},
      {"https:// ai.example/", false},
  };
  for (const auto& [text, passes] : cases) {
    EXPECT_EQ(ai::provider::cloud::endpoint(text).has_value(), passes) << text;
  }
}

TEST(AiIdentity, NamesTheEndpointAsWrittenAndTheModelSettings) {
  ai::provider::Settings s;
  s.endpoint = "https://AI.example:443";
  // The endpoint appears exactly as written, upper-case host and default port 443 kept, between a
  // fixed prefix and the profile and effort a default Settings carries.
  EXPECT_EQ(ai::provider::identity(s), "cloudflare:https://AI.example:443:openai-luna:low");
}

TEST_F(AiProvider, RankAsksNothingForNoCandidatesAndDescribeAlwaysAsks) {
  // An empty candidate list succeeds with no ids, without reading the token or sending anything.
  auto ranked = ai::provider::rank_candidates(settings(), {});
  ASSERT_TRUE(ranked);
  EXPECT_TRUE(ranked->ids.empty());
  EXPECT_EQ(token_reads_, 0);
  EXPECT_EQ(server_.requests(), 0);

  server_.reply("/v1/review", {.body = ok(R"({"answers":[]})")});
  // Unlike ranking, describe posts even an empty list, as "metadata":[] to /v1/review in the
  // language asked for.
  auto described = ai::provider::describe(settings(), {}, "fr");
  ASSERT_TRUE(described) << described.error();
  EXPECT_TRUE(described->empty());
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].body,
            R"({"effort":"low","lang":"fr","metadata":[],"profile":"openai-luna","version":12})");

  ai::review::ReviewCandidate c;
  c.brief.i = 7;
  c.brief.location = "~/big";
  c.brief.kind = "folder";
  server_.reply("/v1/rank", {.body = ok(R"({"ids":[7]})")});
  ranked = ai::provider::rank_candidates(settings(), {c});
  ASSERT_TRUE(ranked) << ranked.error();
  EXPECT_EQ(ranked->ids, std::vector<std::uint64_t>{7});
  const auto rank_request = server_.seen().back();
  EXPECT_EQ(rank_request.path, "/v1/rank");
  EXPECT_NE(rank_request.body.find(R"("lang":"en")"), std::string::npos) << "ranking is always in English";
  // The brief's keys are sorted too, so "environment" leads each candidate though only i, location
  // and kind were set.
  EXPECT_NE(rank_request.body.find(R"("metadata":[{"environment")"), std::string::npos);

  // Ids are unsigned 64-bit values, so -1 in the reply is ai_invalid_response.
  server_.reply("/v1/rank", {.body = ok(R"({"ids":[-1]})")});
  ranked = ai::provider::rank_candidates(settings(), {c});
  ASSERT_FALSE(ranked);
  EXPECT_EQ(ranked.error(), "ai_invalid_response");
}

TEST(AiToken, OnlyAnOwnerOnlySmallPrintableFileGivesAToken) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    std::optional<std::string> token;
  };
  // A token file passes only when its mode gives group and others nothing (0600 and 0400 pass,
  // 0640, 0604 and 0602 do not), a 4096-byte token passes while 4097 bytes do not, and once one
  // trailing "\n" or "\r\n" is dropped it must be non-empty and hold no tab, newline or NUL.
  const Case cases[] = {
      {"plain", "s3cret", 0600, "s3cret"},
      {"line", "s3cret\n", 0600, "s3cret"},
      {"crlf", "s3cret\r\n", 0400, "s3cret"},
      {"group", "s3cret", 0640, std::nullopt},
      {"others", "s3cret", 0604, std::nullopt},
      {"others-write", "s3cret", 0602, std::nullopt},
      {"largest", std::string(4096, 'k'), 0600, std::string(4096, 'k')},
      {"too-large", std::string(4097, 'k'), 0600, std::nullopt},
      {"tab", "s3\tcret", 0600, std::nullopt},
      {"two-lines", "s3cret\nmore", 0600, std::nullopt},
      {"nul", std::string("s3\0cret", 7), 0600, std::nullopt},
      {"empty", "", 0600, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    std::ofstream(path, std::ios::binary) << c.content;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(ai::provider::read_token(path), c.token) << c.name;
  }
  // A missing file, a directory and an empty path each give no token.
  EXPECT_EQ(ai::provider::read_token(dir / "missing"), std::nullopt);
  EXPECT_EQ(ai::provider::read_token(dir.mkdir("folder")), std::nullopt);
  EXPECT_EQ(ai::provider::read_token(""), std::nullopt);
}

}  // namespace
