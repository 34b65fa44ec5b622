// The log filter read from SPDLOG_LEVEL and NO_COLOR, and the installed
// logger's output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "lib/logging.h"
#include "support/scoped_env.h"
#include "support/scoped_logging.h"
#include "support/temp_dir.h"

namespace {

using spdlog::level::level_enum;
namespace level = spdlog::level;

// Each row gives SPDLOG_LEVEL to log_settings, with NO_COLOR unset and a terminal, and asks the
// filter about four targets. "quillmere::diskette" starts with the same letters as
// "quillmere::disk" but is not its child: under "quillmere::disk=debug,info" it gets info while
// "quillmere::disk::scan" gets debug. So a target's level reaches its children only across a "::"
// boundary.
TEST(LogSettings, FilterVariableCases) {
  struct Case {
    const char* value;
    bool warns;
    // Levels that pass for a few targets.
    level_enum app, disk, disk_child, diskette;
  };
  // A bare level sets the level for every target, and "target=level" overrides it for that target
  // and its children. With no bare level, every other target is off. Spaces around a name or "="
  // and a trailing comma are accepted.
  const Case cases[] = {
      {nullptr, false, level::info, level::info, level::info, level::info},
      {"", false, level::info, level::info, level::info, level::info},
      {"debug", false, level::debug, level::debug, level::debug, level::debug},
      {"WARN", false, level::warn, level::warn, level::warn, level::warn},
      {"quillmere::disk=debug,info", false, level::info, level::debug, level::debug, level::info},
      {"info, quillmere::disk = trace ,", false, level::info, level::trace, level::trace,
       level::info},
      // Only a target: nothing else passes.
      {"quillmere::disk=error", false, level::off, level::err, level::err, level::off},
      {"quillmere=warn,quillmere::disk=debug", false, level::warn, level::debug, level::debug,
       level::warn},
      // Unreadable: logging off for the run.
      {"garbage", true, level::off, level::off, level::off, level::off},
      {"quillmere::disk=loud", true, level::off, level::off, level::off, level::off},
      {"=debug", true, level::off, level::off, level::off, level::off},
      {"a b=debug", true, level::off, level::off, level::off, level::off},
      // Not UTF-8: info and above.
      {"debug\xff", true, level::info, level::info, level::info, level::info},
  };
  for (const auto& c : cases) {
    // A std::string cannot be built from a null pointer, so an unset variable is labelled
    // "(unset)" in failure messages.
    const std::string shown = c.value ? c.value : "(unset)";
    auto s = lib::log_settings(c.value, nullptr, true);
    EXPECT_EQ(s.warning.has_value(), c.warns) << shown;
    EXPECT_EQ(s.filter.level_for("quillmere::api"), c.app) << shown;
    EXPECT_EQ(s.filter.level_for("quillmere::disk"), c.disk) << shown;
    EXPECT_EQ(s.filter.level_for("quillmere::disk::scan"), c.disk_child) << shown;
    EXPECT_EQ(s.filter.level_for("quillmere::diskette"), c.diskette) << shown;
  }
}

// One warning names the variable with its quoted value, why that value failed, and that logging is
// off. A value that is not UTF-8 is reported as not valid Unicode.
TEST(LogSettings, TheWarningNamesTheValueAndTheError) {
  auto garbage = lib::log_settings("garbage", nullptr, true);
  ASSERT_TRUE(garbage.warning);
  EXPECT_NE(garbage.warning->find("SPDLOG_LEVEL=\"garbage\""), std::string::npos) << *garbage.warning;
  EXPECT_NE(garbage.warning->find("\"garbage\" is not a level"), std::string::npos);
  EXPECT_NE(garbage.warning->find("logging is off"), std::string::npos);

  auto binary = lib::log_settings("\xff", nullptr, true);
  ASSERT_TRUE(binary.warning);
  EXPECT_NE(binary.warning->find("not valid Unicode"), std::string::npos);
}

// Colour needs both a terminal and NO_COLOR unset or empty. Any other value, even "false", turns
// it off, and without a terminal there is never colour.
TEST(LogSettings, ColourOnlyOnATerminalAndForAnUnsetOrEmptyNoColor) {
  struct Case {
    const char* no_color;
    bool terminal;
    bool color;
  };
  const Case cases[] = {
      {nullptr, true, true}, {"", true, true},    {"1", true, false},   {"false", true, false},
      {nullptr, false, false}, {"", false, false}, {"1", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lib::log_settings(nullptr, c.no_color, c.terminal).color, c.color)
        << (c.no_color ? c.no_color : "(unset)") << " terminal=" << c.terminal;
}

// The program's own choice, from its environment and its real output.
TEST(LogSettings, AFileOrPipeGetsNoColourAndATerminalDoes) {
  // With NO_COLOR unset, only the kind of stream passed to log_settings_for decides colour.
  test::ScopedEnv no_color("NO_COLOR", nullptr);
  test::TempDir dir;
  std::FILE* file = std::fopen((dir / "saved.log").c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(lib::log_settings_for(file).color);
  std::fclose(file);

  // pipe_fds[1] is the write end, so the logger would write into a pipe, which is no terminal.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::FILE* pipe_out = ::fdopen(pipe_fds[1], "w");
  EXPECT_FALSE(lib::log_settings_for(pipe_out).color);
  std::fclose(pipe_out);
  ::close(pipe_fds[0]);

  // The pseudo-terminal gives a real terminal without needing one on the test machine. The slave
  // is opened by the name ptsname returns, after grantpt and unlockpt. O_NOCTTY stops the master
  // from becoming the process's controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  EXPECT_TRUE(lib::log_settings_for(terminal).color);
  {
    // The inner block limits NO_COLOR=1 to this one check on the same terminal stream.
    test::ScopedEnv asked_none("NO_COLOR", "1");
    EXPECT_FALSE(lib::log_settings_for(terminal).color);
  }
  std::fclose(terminal);
  ::close(master);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With this deleter, unique_ptr calls fclose. A failed fopen leaves a null pointer, which
// unique_ptr never passes to its deleter.
struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Installs the logger on a file, logs through it and answers what it wrote.
// The logging the process had comes back before the file closes.
std::string logged(const lib::LogSettings& settings, const std::function<void()>& body) {
  test::TempDir dir;
  const std::string path = dir / "log.txt";
  std::unique_ptr<std::FILE, CloseFile> out(std::fopen(path.c_str(), "w"));
  EXPECT_NE(out, nullptr);
  {
    // The restoring scope ends before out.reset(). The process's earlier loggers are therefore
    // back before the FILE is closed, and nothing can write to a closed stream. fclose also
    // flushes the stream before read_all opens the file.
    test::ScopedLogging restored;
    EXPECT_TRUE(lib::install_logger(settings, out.get()));
    body();
  }
  out.reset();
  return read_all(path);
}

TEST(Logger, OneLinePerRecordWithTimeLevelTargetAndMessage) {
  // NO_COLOR "1" turns colour off even though the stream counts as a terminal.
  auto settings = lib::log_settings("quillmere::disk=debug,info", "1", true);
  const std::string text = logged(settings, [] {
    util::logger("quillmere::disk")->debug("listing {}", "/r");
    util::logger("quillmere::api")->debug("hidden");
    util::logger("quillmere::api")->info("shown");
    // A GLib message comes out through the installed logger with its domain as the target, as the
    // third expectation below checks.
    g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "from glib %d", 7);
  });
  EXPECT_NE(text.find("debug quillmere::disk: listing /r\n"), std::string::npos) << text;
  // Level names are padded: "info" is followed by two spaces and "debug" by one, while the longer
  // "warning" just gets one.
  EXPECT_NE(text.find("info  quillmere::api: shown\n"), std::string::npos) << text;
  EXPECT_NE(text.find("warning GLib-GIO: from glib 7\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "NO_COLOR set";
  // Time stamp first: "2024-05-01T12:00:00.123456Z ".
  ASSERT_GE(text.size(), 28u);
  // In "2024-05-01T12:00:00.123456Z " the year takes indices 0 to 3, so '-' is at 4 and 'T' at 10.
  // The six fraction digits take 20 to 25, putting 'Z' at 26, and the space after it makes 28
  // characters.
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[26], 'Z');
}

TEST(Logger, ColourCodesUnlessNoColorAndNothingWhenOff) {
  const std::string coloured =
      logged(lib::log_settings(nullptr, "", true), [] { util::logger("quillmere::a")->warn("w"); });
  EXPECT_NE(coloured.find('\x1b'), std::string::npos) << coloured;

  // An unreadable filter turns off every logger, spdlog's default logger included, so the file
  // stays empty.
  const std::string off = logged(lib::log_settings("garbage", nullptr, true), [] {
    util::logger("quillmere::b")->error("e");
    spdlog::error("root");
  });
  EXPECT_EQ(off, "");

  // With SPDLOG_LEVEL unset, info passes and debug does not.
  const std::string unset = logged(lib::log_settings(nullptr, "1", true), [] {
    util::logger("quillmere::c")->debug("d");
    util::logger("quillmere::c")->info("i");
  });
  EXPECT_EQ(unset.find(": d\n"), std::string::npos) << unset;
  EXPECT_NE(unset.find(": i\n"), std::string::npos) << unset;
}

// Loggers live for the process (log<>() keeps each), so what the helper
// changed must be back for the tests that come after it in the same run.
TEST(Logger, TheHelperPutsBackEveryLoggerAndTheFilter) {
  // These values are taken before the helper runs, to compare with after it.
  const auto default_before = spdlog::default_logger();
  const auto default_sinks = default_before->sinks();
  const auto kept = util::logger("quillmere::kept_from_before");
  const auto kept_sinks = kept->sinks();
  const auto kept_level = kept->level();
  const auto level_of_a_new_one = util::logger("quillmere::new_before")->level();
  std::shared_ptr<spdlog::logger> made_during;

  logged(lib::log_settings("quillmere::disk=error", "1", true), [&] {
    made_during = util::logger("quillmere::made_during");
    kept->error("while installed");
  });

  EXPECT_EQ(spdlog::default_logger(), default_before);
  EXPECT_EQ(default_before->sinks(), default_sinks);
  EXPECT_EQ(util::logger("quillmere::kept_from_before"), kept);
  EXPECT_EQ(kept->sinks(), kept_sinks);
  EXPECT_EQ(kept->level(), kept_level);
  // A logger made while the helper was installed must now write to the default logger's sinks, not
  // to the file the helper has closed.
  EXPECT_EQ(made_during->sinks(), default_sinks) << "it still writes to the closed file";
  EXPECT_EQ(util::logger("quillmere::new_after")->level(), level_of_a_new_one)
      << "the helper's filter outlived it";
  // Into the restored output, not the closed file (a sanitizer build stops here).
  kept->error("after the helper");
  // Both loggers log after the helper, so any write to the closed FILE shows up here.
  made_during->error("after the helper");
}

}  // namespace
