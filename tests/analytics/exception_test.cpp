// Crash reports: reading the stack text, dropping the panic machinery, the
// privacy scrub with its limits, and the frame list the service receives.
#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "analytics/exception.h"
#include "support/login_record.h"
#include "support/mounts.h"
#include "support/passwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/data_home.h"
#include "util/panic.h"
#include "util/utf8.h"

namespace {

using analytics::exception::ExceptionFrame;
using analytics::exception::ExceptionProperties;
using analytics::exception::ExceptionSource;
namespace ex = analytics::exception;

// For example, repeat("é", 3) is six bytes but three characters, which the limit tests rely on.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A line "N: name" starts a frame, and a following "at file:line:col" line gives it a location. In
// "x.cpp:12" only one colon follows the name, so nothing splits and the whole text is the file,
// with no line. A leading + is read, while an overflowing number or one with trailing letters
// gives no line. An empty index still starts a frame, but "x1" does not.
TEST(ExceptionStack, StackTextLinesBecomeFrames) {
  struct Case {
    std::string text;
    std::vector<ExceptionFrame> want;
  };
  const Case cases[] = {
      {"   0: a::b\n             at /w/src/x.cpp:12:5\n   1: c::d\n",
       {{"a::b", "/w/src/x.cpp", 12}, {"c::d", "", std::nullopt}}},
      // Only the two rightmost colons split, so a drive letter stays.
      {"0: f\r\nat C:\\w\\src\\x.cpp:12:5", {{"f", "C:\\w\\src\\x.cpp", 12}}},
      {"0: f\nat x.cpp:12", {{"f", "x.cpp:12", std::nullopt}}},
      {"0: f\nat x.cpp:+7:1", {{"f", "x.cpp", 7}}},
      {"0: f\nat x.cpp:99999999999:1", {{"f", "x.cpp", std::nullopt}}},
      {"0: f\nat x.cpp:12a:1", {{"f", "x.cpp", std::nullopt}}},
      // An inlined name adds no frame; the last location read wins.
      {"0: outer\n  inlined\n  at a.cpp:1:0\n  at b.cpp:2:0", {{"outer", "b.cpp", 2}}},
      // A location before any frame, blank lines and other text are skipped.
      {"at lost.cpp:1:1\n\nnoise\n: empty number\n", {{"empty number", "", std::nullopt}}},
      {"x1: not a frame\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::parse_stack(c.text), c.want) << c.text;
}

// Panic and terminate frames are dropped only from the start of the list. The same names after
// user code stay, and a list made only of such names is kept whole.
TEST(ExceptionStack, OnlyLeadingMachineryFramesAreDropped) {
  auto frames = [](std::vector<std::string> names) {
    std::vector<ExceptionFrame> out;
    for (auto& n : names) out.push_back({std::move(n), "", std::nullopt});
    return out;
  };
  EXPECT_EQ(ex::drop_panic_machinery(frames({"util::capture_stack(unsigned long)",
                                             "util::Panic::Panic(std::string const&)",
                                             "ExceptionProperties::from_panic()", "mine()",
                                             "util::panicked_here()"})),
            frames({"mine()", "util::panicked_here()"}));
  // An exception that nobody catches, as the terminate handler sees it.
  EXPECT_EQ(ex::drop_panic_machinery(frames({"lib::(anonymous namespace)::on_terminate()", "<unknown>",
                                             "std::terminate()", "__cxa_throw", "thrower()",
                                             "main", "<unknown>"})),
            frames({"thrower()", "main", "<unknown>"}));
  EXPECT_EQ(ex::drop_panic_machinery(frames({"__cxa_throw", "std::terminate()"})),
            frames({"__cxa_throw", "std::terminate()"}));
  EXPECT_EQ(ex::drop_panic_machinery(
                frames({"lib::install_crash_hook(...)::{lambda(util::PanicInfo const&)#1}::operator()",
                        "f()"})),
            frames({"f()"}));
}

// noinline keeps this function as a frame of its own, so the report can name it as the thrower.
[[gnu::noinline]] void throw_from_the_scan_of(const std::string& path) {
  util::panic("cannot list " + path);
}

TEST(ExceptionReport, APanicNamesWhereItWasRaisedAndTheFunctionThatRaisedIt) {
  util::PanicInfo info;
  try {
    throw_from_the_scan_of("/data/x");
  } catch (...) {
    info = util::panic_info(std::current_exception(), "test");
  }
  // The first frame is built from the panic's source location, and the captured stack follows it.
  const auto report = ExceptionProperties::from_panic(info);
  EXPECT_EQ(report.kind, "panic");
  EXPECT_EQ(report.message, "cannot list /data/x");
  EXPECT_EQ(report.source, ExceptionSource::native);
  EXPECT_FALSE(report.handled);
  ASSERT_GE(report.frames.size(), 2u);
  EXPECT_EQ(report.frames[0].function, "panic location");
  EXPECT_TRUE(report.frames[0].file.ends_with("tests/analytics/exception_test.cpp"))
      << report.frames[0].file;
  EXPECT_TRUE(report.frames[0].line.has_value());
  // The machinery is gone: the thrower is the innermost frame kept.
  EXPECT_NE(report.frames[1].function.find("throw_from_the_scan_of"), std::string::npos)
      << report.frames[1].function;
  EXPECT_TRUE(report.frames[1].file.ends_with("tests/analytics/exception_test.cpp"))
      << report.frames[1].file;
}

// A thrown exception, C string or std::string gives its text. Anything else, and a null pointer,
// give the word panic.
TEST(ExceptionReport, TheMessageIsTheThrownTextOrPanic) {
  struct Case {
    std::exception_ptr error;
    std::string want;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::runtime_error("formatted 42")), "formatted 42"},
      {std::make_exception_ptr("a fixed text"), "a fixed text"},
      {std::make_exception_ptr(std::string("a string")), "a string"},
      {std::make_exception_ptr(42), "panic"},
      {nullptr, "panic"},
  };
  for (const auto& c : cases) {
    const auto report = ExceptionProperties::from_panic(util::panic_info(c.error, "test"));
    EXPECT_EQ(report.message, c.want);
    EXPECT_EQ(report.kind, "panic");
  }
}

// With no captured frames, the location alone becomes the only frame. Each invalid byte becomes
// one U+FFFD.
TEST(ExceptionReport, AReportWithoutAStackStillSaysWhereAndSurvivesBadBytes) {
  util::PanicInfo info;
  info.message = "can't open /srv/\xff\xfe";
  info.location = {"src/disk/scan.cpp", 40, 7};
  const auto report = ExceptionProperties::from_panic(info);
  EXPECT_EQ(report.frames, (std::vector<ExceptionFrame>{{"panic location", "src/disk/scan.cpp", 40}}));
  EXPECT_TRUE(util::is_valid_utf8(report.message));
  EXPECT_EQ(report.message, "can't open /srv/\uFFFD\uFFFD");
  // The JSON writer throws on invalid UTF-8; a built report always writes.
  EXPECT_NO_THROW((void)analytics::record::write_record(report).dump());
}

TEST(ExceptionScrub, PathsAreReplacedWhole) {
  struct Case {
    std::string text, want;
  };
  // Spaces inside a path are kept when more of it follows, as in "My Files". A lone slash between
  // spaces and a trailing slash begin no path. In the URL case the replacement starts inside the
  // scheme.
  const Case cases[] = {
      {"failed to open /home/user/My Files/a.txt: denied", "failed to open <path>: denied"},
      {R"(open "/etc/x y" failed)", R"(open "<path>" failed)"},
      {"~/x, then", "<path>, then"},
      {R"(C:\Users\x)", "<path>"},
      {"file:///tmp/a", "<path>"},
      {"see https://example.org/a", "see http<path>"},
      {"/home/élodie/Документы/x", "<path>"},
      {"filesystem error: cannot open: No such file [/home/a b/c] [/tmp/d]",
       "filesystem error: cannot open: No such file [<path>] [<path>]"},
      {"(/opt/a) and '/opt/b'", "(<path>) and '<path>'"},
      // A relative path loses its first component too: it is often a name.
      {"alice/Docs/x", "<path>"},
      {"open(alice/x)", "open(<path>)"},
      {"and/or", "<path>"},
      {"./build/out", "<path>"},
      {"a / b", "a / b"},
      // The first slash begins no path; all before the second goes with it.
      {"//x", "<path>"},
      {"ends in a slash/", "ends in a slash/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::scrub_paths(c.text), c.want) << c.text;
}

TEST(ExceptionScrub, SourceNames) {
  struct Case {
    std::string path, want;
  };
  // Keeps the part from the last src component on, otherwise just the file name. A query or
  // fragment is dropped and backslashes become slashes. ".." is resolved before the search. A src
  // at the very start, as in src/lib.cpp, does not count.
  const Case cases[] = {
      {R"(C:\proj\src\main.cpp?x=1)", "src/main.cpp"},
      {"/a/src/b/src/c.cpp", "src/c.cpp"},
      {"quillmere://localhost/assets/index-1.js#L3", "assets/index-1.js"},
      {"/usr/lib/libz.so", "libz.so"},
      {"build/../src/util/thread.cpp", "src/util/thread.cpp"},
      {"src/lib.cpp", "lib.cpp"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::source_name(c.path), c.want) << c.path;
}

TEST(ExceptionScrub, TruncateCountsCharactersNotBytes) {
  // 200 é are 400 bytes but exactly 200 characters, so they stay whole. One more character cuts
  // the text to 200 plus an ellipsis.
  const std::string two_byte_200 = repeat("é", 200);
  EXPECT_EQ(ex::truncate(two_byte_200, 200), two_byte_200);
  EXPECT_EQ(ex::truncate(two_byte_200 + "é", 200), two_byte_200 + "…");
  EXPECT_EQ(ex::truncate(repeat("a", 201), 200), repeat("a", 200) + "…");
  EXPECT_EQ(ex::truncate("", 0), "");
}

TEST(ExceptionScrub, UserAndMachineNamesGoEverywhere) {
  // A home is replaced by ~ only as a whole path component, so /home/alice stays. A name is
  // replaced as a word: "_" bounds it, as in al_x, but letters do not, as in alias.
  const ex::PersonalNames names{{"/home/al/work", "/home/al"}, {{"al", "@user"}, {"box-7", "@host"}}};
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"/home/al/x.txt", "~/x.txt"},
      {"open /home/al failed", "open ~ failed"},
      {"/home/alice/x and /home/al/y", "/home/alice/x and ~/y"},
      {"user al on box-7", "user @user on @host"},
      {"alias also al_x", "alias also @user_x"},
      {"/srv/data", "/srv/data"},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::scrub_personal(c.text, names), c.want) << c.text;
}

TEST(ExceptionScrub, AScrubbedReportKeepsItsShapeWithinTheLimits) {
  const auto names = ex::PersonalNames::of_this_process();
  ASSERT_FALSE(names.words.empty());
  const std::string login = names.words.front().first;
  ExceptionProperties report{.source = ExceptionSource::webview,
                             .kind = repeat("K", 201),
                             .message = "hello " + login + ": /srv/" + login + "/x\xff",
                             .frames = {},
                             .handled = false};
  // 45 frames, five over the limit. The first 40 are kept, each with its path scrubbed and its
  // file shortened.
  for (int i = 0; i < 45; ++i)
    report.frames.push_back({"f" + std::to_string(i) + " /x/y", "/w/src/f" + std::to_string(i) + ".cpp", i});
  const auto clean = ExceptionProperties::scrubbed(report);
  // The limits shown are 200 characters for the kind and frame names, 500 for the message, and 40
  // frames. The path after the login, invalid byte included, becomes one <path>.
  EXPECT_EQ(clean.kind, repeat("K", 200) + "…");
  EXPECT_EQ(clean.message, "hello @user: <path>");
  ASSERT_EQ(clean.frames.size(), 40u);
  EXPECT_EQ(clean.frames[39], (ExceptionFrame{"f39 <path>", "src/f39.cpp", 39}));
  EXPECT_EQ(clean.source, ExceptionSource::webview);
  EXPECT_NO_THROW((void)analytics::record::write_record(clean).dump());

  // The limits count characters: texts of two-byte characters at the limit
  // stay whole.
  report.kind = repeat("é", 200);
  report.message = repeat("é", 500);
  report.frames = {{repeat("é", 200), repeat("é", 200), std::nullopt}};
  const auto at_limits = ExceptionProperties::scrubbed(report);
  EXPECT_EQ(at_limits.kind, report.kind);
  EXPECT_EQ(at_limits.message, report.message);
  EXPECT_EQ(at_limits.frames, report.frames);
  report.message = repeat("é", 501);
  EXPECT_EQ(ExceptionProperties::scrubbed(report).message, repeat("é", 500) + "…");
}

// A text of megabytes is cut before it is converted and scrubbed, and the
// cut is marked even when the scrub shortened what was kept.
TEST(ExceptionScrub, AGiantTextIsCutFirstThenScrubbedAndMarked) {
  // 8 MiB, far past every limit. The text is cut before conversion and scrubbing, so their cost
  // stays bounded.
  constexpr std::size_t kBig = 8u << 20;
  struct Case {
    std::string name, text;
    std::function<std::string(std::size_t)> cut_to;  // what is left at a limit
  };
  const Case cases[] = {
      {"plain", std::string(kBig, 'x'), [](std::size_t n) { return repeat("x", n) + "…"; }},
      {"two-byte characters", repeat("é", kBig / 2),
       [](std::size_t n) { return repeat("é", n) + "…"; }},
      {"bytes that are no UTF-8", std::string(kBig, '\xff'),
       [](std::size_t n) { return repeat("\uFFFD", n) + "…"; }},
      {"one endless path", "/srv/" + std::string(kBig, 'a'), [](std::size_t) { return "<path>…"; }},
  };
  for (const auto& c : cases) {
    const auto clean = ExceptionProperties::scrubbed({.source = ExceptionSource::webview,
                                                      .kind = c.text,
                                                      .message = c.text,
                                                      .frames = {{c.text, "src/a.cpp", 1}},
                                                      .handled = false});
    EXPECT_EQ(clean.message, c.cut_to(500)) << c.name;
    EXPECT_EQ(clean.kind, c.cut_to(200)) << c.name;
    ASSERT_EQ(clean.frames.size(), 1u);
    EXPECT_EQ(clean.frames[0].function, c.cut_to(200)) << c.name;
  }

  // A panic's report holds no more of its message than can be shown.
  util::PanicInfo info;
  info.message = "cannot open /home/u/a: " + std::string(kBig, 'x');
  const auto report = ExceptionProperties::from_panic(info);
  // from_panic keeps under 64 KiB of the message.
  EXPECT_LT(report.message.size(), 64u * 1024);
  EXPECT_TRUE(report.message.starts_with("cannot open /home/u/a: xxx"));
  // "cannot open <path>: " is 20 characters, so 480 x fill the message up to its 500-character
  // limit.
  EXPECT_EQ(ExceptionProperties::scrubbed(report).message,
            "cannot open <path>: " + repeat("x", 500 - 20) + "…");
}

// The login and the host name leave no piece of five characters or more, in
// any letter case, in a report's message or frames, built from a panic or
// not: next to control characters, joined by "_", at and around each cut to
// characters, and where the scrub's cut of a giant text falls inside them.
TEST(ExceptionScrub, NoPieceOfTheLoginOrHostStaysInAnyForm) {
  const ex::PersonalNames names{{"/home/qmcanary7"}, {{"qmcanary7", "@user"}, {"box-7.lan", "@host"}}};
  std::vector<std::string> controls;
  // C0 controls, DEL, and the two-byte UTF-8 forms of the C1 controls U+0080 to U+009F.
  for (char c = 0x01; c < 0x20; ++c) controls.emplace_back(1, c);
  controls.emplace_back("\x7f");
  for (int c = 0x80; c < 0xa0; ++c) controls.push_back(std::string("\xc2") + static_cast<char>(c));

  for (const auto& [name, with] : names.words) {
    SCOPED_TRACE(name);
    std::string upper = name, mixed = name;
    for (std::size_t k = 0; k < name.size(); ++k) {
      upper[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[k])));
      if (k % 2 == 0) mixed[k] = upper[k];
    }
    const std::vector<std::string> cases{name, upper, mixed};
    std::vector<std::string> texts;
    for (std::size_t k = 0; k < controls.size(); ++k)
      texts.push_back("v" + controls[k] + cases[k % 3] + controls[k] + "w");
    for (const auto& v : cases) texts.push_back("tax_" + v + "_2019 " + v + "_x");
    // Puts the name just before, across and just after the 200- and 500-character cuts, moving one
    // position per case.
    for (std::size_t cut : {200u, 500u})
      for (std::size_t in = 0; in <= name.size() + 1; ++in)
        texts.push_back(std::string(cut - in, 'z') + " " + cases[in % 3] + " z");
    // A long path, shown as one "<path>", then a run of names joined by "_"
    // that the byte cut of a giant text falls into, wherever it lies.
    for (std::size_t path = 4000; path < 14000; path += 29)
      texts.push_back("/" + std::string(path, 'p') + "' " + repeat(cases[path % 3] + "_", 60));

    std::vector<std::string> pieces;
    // Every five-character window of the lowercase name. None may appear in any shown text, which
    // is lowercased before the search.
    for (std::size_t k = 0; k + 5 <= name.size(); ++k) pieces.push_back(name.substr(k, 5));
    auto lower = [](std::string text) {
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return text;
    };
    auto expect_clean = [&](const ExceptionProperties& report, const std::string& text) {
      std::vector<std::string> shown{report.kind, report.message};
      for (const auto& f : report.frames) {
        shown.push_back(f.function);
        shown.push_back(f.file);
      }
      for (const auto& one : shown)
        for (const auto& piece : pieces)
          EXPECT_EQ(lower(one).find(piece), std::string::npos)
              << "in " << one.substr(0, 600) << "\nfrom " << text.substr(0, 600);
    };
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::string file = "/w/" + cases[k % 3] + "_x.cpp";
      expect_clean(ExceptionProperties::scrubbed({.source = ExceptionSource::webview,
                                                  .kind = "Error",
                                                  .message = texts[k],
                                                  .frames = {{texts[k], file, 1}},
                                                  .handled = false},
                                                 names),
                   texts[k]);
      util::PanicInfo info;
      info.message = texts[k];
      info.location.file = file;
      // The same text also goes through from_panic, with the name in the location's file.
      expect_clean(ExceptionProperties::scrubbed(ExceptionProperties::from_panic(info), names), texts[k]);
    }
  }
  // What replaces them, where they stood.
  const auto clean = ExceptionProperties::scrubbed(
      {.kind = "x", .message = "on BOX-7.LAN as QMCANARY7_tax", .frames = {{"Qmcanary7\x1b", "/w/qMcAnArY7_a.cpp", 1}}},
      names);
  EXPECT_EQ(clean.message, "on @host as @user_tax");
  EXPECT_EQ(clean.frames[0], (ExceptionFrame{"@user\x1b", "@user_a.cpp", 1}));
}

// A crash report of a run as root names no user the run knows of, however
// it was started (sudo, pkexec, doas by login, `su -` with only the kernel's
// login record): their login is scrubbed as a word, their home as a path,
// through the real scrubber with the names of this process. The password
// database is the test's, in a mount namespace of its own.
TEST(ExceptionScrub, ARunAsRootNamesNoUserItKnowsOf) {
  // Runs only inside a mount namespace of its own, since it bind-mounts its own /etc/passwd;
  // elsewhere it returns without failing.
  if (!test::in_own_mount_namespace()) return;
  constexpr uid_t kUser = 54321;
  // The uid must be unused, so that the test's entry is the only one naming it.
  ASSERT_EQ(::getpwuid(kUser), nullptr) << kUser << " must have no password entry";
  test::TempDir dir;
  const std::string home = dir.mkdir("alice");
  test::write_passwd(dir / "passwd", {{kUser, home}});
  test::Mounts mounts;
  ASSERT_TRUE(mounts.bind(dir / "passwd", "/etc/passwd")) << std::strerror(errno);
  // After the bind mount, getpwuid reads the test's password file.
  const std::string login = ::getpwuid(kUser)->pw_name;
  const std::string root_home = ::getpwuid(0)->pw_dir;

  struct Case {
    const char* name;
    const char* variable;  // names the user; null: none
    std::string value;
    bool logged_in;
  };
  const std::vector<Case> cases{
      {"sudo", "SUDO_UID", std::to_string(kUser), false},
      {"pkexec", "PKEXEC_UID", std::to_string(kUser), false},
      {"doas", "DOAS_USER", login, false},
      {"su -", nullptr, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    // Clears every variable that could name another user or home, then sets HOME to root's. Only
    // the case's variable or login record then points at the user.
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
          "XDG_RUNTIME_DIR", "SUDO_UID", "PKEXEC_UID", "DOAS_USER"})
      env.push_back(std::make_unique<test::ScopedEnv>(variable, nullptr));
    env.push_back(std::make_unique<test::ScopedEnv>("HOME", root_home.c_str()));
    if (c.variable) env.push_back(std::make_unique<test::ScopedEnv>(c.variable, c.value.c_str()));
    const test::LoginRecord record(c.logged_in ? std::optional(kUser) : std::nullopt);
    // Setting the kernel's login record may be refused, and the test then skips.
    if (!record.set()) GTEST_SKIP() << record.why();
    util::settle_environment();

    const auto names = ex::PersonalNames::of_this_process();
    // The user's home is among the homes found, whichever way the user was named.
    EXPECT_NE(std::ranges::find(names.homes, home), names.homes.end());
    ExceptionProperties report{.source = ExceptionSource::native,
                               .kind = "std::runtime_error",
                               .message = "owner " + login + " has no access",
                               .frames = {{"open for " + login, "/build/src/f.cpp", 3}},
                               .handled = false};
    // The one-argument scrubbed uses this process's names.
    const auto clean = ExceptionProperties::scrubbed(report);
    EXPECT_EQ(clean.message, "owner @user has no access");
    ASSERT_EQ(clean.frames.size(), 1u);
    EXPECT_EQ(clean.frames[0].function, "open for @user");
    EXPECT_EQ(ex::scrub_personal(home + "/notes.txt", names), "~/notes.txt");
    EXPECT_EQ(analytics::record::write_record(clean).dump().find(login), std::string::npos);
  }
}

// The list is reversed, outermost first, and each frame has seven keys in sorted order. in_app is
// true for the src and assets files and false for main.cpp. A missing line is written as null.
TEST(ExceptionFrames, OutermostFirstWithSevenKeys) {
  ExceptionProperties report{.kind = "panic",
                             .message = "m",
                             .frames = {{"panic location", "src/a.cpp", 3},
                                        {"f", "main.cpp", std::nullopt},
                                        {"g", "assets/index-1.js", 9}}};
  EXPECT_EQ(ex::frame_list(report).dump(),
            R"([{"filename":"assets/index-1.js","function":"g","in_app":true,"lang":"cpp","line":9,"platform":"custom","resolved":true},)"
            R"({"filename":"main.cpp","function":"f","in_app":false,"lang":"cpp","line":null,"platform":"custom","resolved":true},)"
            R"({"filename":"src/a.cpp","function":"panic location","in_app":true,"lang":"cpp","line":3,"platform":"custom","resolved":true}])");
  report.source = ExceptionSource::webview;
  // lang follows the report's source: javascript for webview, cpp otherwise.
  for (const auto& frame : ex::frame_list(report)) EXPECT_EQ(frame["lang"], "javascript");
}

}  // namespace
