#include "http/curl_api.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http.h"
#include "support/run_program.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Without a usable libcurl every way into it fails with why, and the
// process goes on.
TEST(CurlLibrary, WithoutTheLibraryEveryRequestFailsWithWhy) {
  struct Case {
    const char* file;
    const char* why;  // part of the loader's own text
  };
  const Case cases[] = {
      {"libquillmere-absent.so.4", "libquillmere-absent.so.4"},  // no such file
      {"libc.so.6", "undefined symbol: curl_global_init"},        // not libcurl
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    http::curl::testing::UseLibrary use(c.file);
    const auto said = [&](const err::Error& e) {
      EXPECT_THAT(e.display(), StartsWith("the HTTPS library could not be loaded: "));
      EXPECT_THAT(e.display(), HasSubstr(c.why));
    };
    http::Request r;
    r.url = "https://127.0.0.1:1/";
    r.connect_limit = 1s;

    auto got = http::get(r);
    ASSERT_FALSE(got);
    said(got.error());

    auto posted = http::post(r, "{}", "application/json");
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().stage, http::Stage::Setup);
    said(posted.error().error);

    auto url = http::parse_url("https://example.org/a");
    ASSERT_FALSE(url);
    said(url.error());
  }
  // The program's own library answers again once the stand-in is gone.
  auto url = http::parse_url("https://example.org/a?b#c");
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_EQ(url->whole, "https://example.org/a?b#c");
}

// Each test runs in a process of its own: here the first use of the library
// comes from several threads at once, and all of them get one table.
TEST(CurlLibrary, ThreadsThatAskFirstTogetherShareOneLoad) {
  constexpr int kThreads = 8;
  std::vector<err::Result<http::curl::Api>> seen(kThreads, err::fail("not asked"));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = http::curl::api(); });
  }
  for (const auto& api : seen) {
    ASSERT_TRUE(api) << api.error().display();
    EXPECT_EQ(api->easy_init, seen[0]->easy_init);
  }
  auto url = http::parse_url("https://example.org/");
  EXPECT_TRUE(url) << url.error().display();
}

TEST(CurlLibrary, AddressesComeApartAndResolve) {
  struct Case {
    std::string text, relative, whole;
    std::optional<std::string> scheme, user, host, path, query, fragment;
  };
  const Case cases[] = {
      {"https://u:p@example.org:8443/x/y?q=1#f", "", "https://u:p@example.org:8443/x/y?q=1#f",
       "https", "u", "example.org", "/x/y", "q=1", "f"},
      {"https://example.org", "", "https://example.org/", "https", {}, "example.org", "/", {}, {}},
      {"https://example.org/base/", "v1/op", "https://example.org/base/v1/op", "https", {},
       "example.org", "/base/v1/op", {}, {}},
      {"https://example.org/base", "v1/op", "https://example.org/v1/op", "https", {},
       "example.org", "/v1/op", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " + " + c.relative);
    auto url = http::parse_url(c.text, c.relative);
    ASSERT_TRUE(url) << url.error().display();
    EXPECT_EQ(url->whole, c.whole);
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
  }
  for (const char* bad : {"", "not a url", "https://exa mple.org/"}) {
    SCOPED_TRACE(bad);
    auto url = http::parse_url(bad);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().display(), "the address is not a valid URL");
  }
}

// The dynamic loader's list for the program, as it would map it at start:
// libcurl is not on it, directly or through another library.
TEST(CurlLibrary, TheProgramStartsWithoutIt) {
  auto env = test::current_env();
  env.emplace_back("LD_TRACE_LOADED_OBJECTS=1");
  const test::Ran ran = test::run_program({QUILLMERE_BINARY}, env, 30s, true);
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_THAT(ran.out, HasSubstr("libc.so.6")) << "not the loader's list";
  EXPECT_THAT(ran.out, ::testing::Not(HasSubstr("libcurl"))) << ran.out;
}

}  // namespace
