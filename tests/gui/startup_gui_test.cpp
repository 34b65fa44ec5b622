// The real start-up in the real shell under Xvfb: the setup routine, the
// window handlers, the single-instance callback against a second launch of
// the program, and one scan from a page through IPC to "scan-finished".
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "harness.h"
#include "lib/startup.h"
#include "support/dead_mount.h"
#include "support/eventually.h"
#include "support/fake_analytics.h"
#include "support/log_capture.h"
#include "support/mounts.h"
#include "support/passwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "updates/updates.h"
#include "util/glib_ref.h"
#include "util/file.h"
#include "util/processes.h"
#include "util/within.h"

using namespace std::chrono_literals;

namespace gui {
namespace {

using shell::Json;

class StartupTest : public ShellTest {
 protected:
  // Runs `body` in an App configured by the program's start-up, with a fake
  // analytics provider; "main" (the test page) exists before the setup
  // routine runs, as in the program. `after_loop` runs once the loop has
  // ended, while the App still stands. Answers the exit status.
  int run_started(const std::function<void(shell::App&)>& body,
                  const std::function<void()>& after_loop = {}) {
    api_ = api::Api::create();
    shell::App app(context_ ? context_ : test_context(), 2);
    lib::Options options;
    options.sandboxed = sandboxed_;
    options.analytics = [this](shell::App&) { return test::enabled_analytics({provider_}); };
    options.crash_hook = false;
    lib::configure(app, api_, options);
    app.on_ready([&](shell::App& a) {
      open(a, "main");
      if (before_setup_) before_setup_(a);
      lib::setup(a, api_, options);
      body(a);
      // A failed assertion left the body early: end the loop instead of
      // waiting for a close that will never come.
      if (::testing::Test::HasFailure()) a.request_exit(1);
    });
    const int status = app.run();
    if (after_loop) after_loop();
    lib::detach_listeners(app);
    return status;
  }

  // Launches the program a second time; answers its exit status.
  int second_launch() {
    GError* error = nullptr;
    GSubprocess* second =
        g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, QUILLMERE_BINARY, "--again", nullptr);
    EXPECT_NE(second, nullptr) << (error ? error->message : "");
    if (second == nullptr) return -1;
    bool finished = false;
    g_subprocess_wait_async(
        second, nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &finished);
    EXPECT_TRUE(spin_until([&] { return finished; }, 60s));
    int status = -1;
    if (finished && g_subprocess_get_if_exited(second)) status = g_subprocess_get_exit_status(second);
    g_object_unref(second);
    return status;
  }

  std::shared_ptr<const shell::Context> context_;  // none: the test page's
  // Runs just before the setup routine.
  std::function<void(shell::App&)> before_setup_;
  bool sandboxed_ = false;
  std::shared_ptr<api::Api> api_;
  std::shared_ptr<test::FakeProvider> provider_ = std::make_shared<test::FakeProvider>();
};

TEST_F(StartupTest, SetupStoresTheSharedStateAndBindsTheFolders) {
  const int status = run_started([&](shell::App& app) {
    EXPECT_EQ(app.state<api::Api>(), api_);
    ASSERT_NE(app.state<analytics::Analytics>(), nullptr);
    ASSERT_NE(app.state<updates::Updates>(), nullptr);
    EXPECT_FALSE(app.state<updates::Updates>()->updater()) << "the test build has no endpoint";
    EXPECT_EQ(api_->preferences.file(), app.data_dir() + "/excluded-suggestions.json");
    EXPECT_EQ(api_->engine.cache_file(), app.cache_dir() + "/ai-answers-v1.json");
    EXPECT_EQ(provider_->names(), (std::vector<std::string>{"app_started"}));

    // The still-running listener reports what the progress watcher hands it.
    analytics::event::ScanStillRunningProperties slow;
    slow.elapsed_min = 15;
    {
      std::lock_guard lock(api_->still_running_listener.mutex);
      ASSERT_TRUE(api_->still_running_listener.listener);
      api_->still_running_listener.listener(slow);
    }
    ASSERT_EQ(provider_->events().size(), 2u);
    EXPECT_EQ(provider_->events()[1]["name"], "scan_still_running");
    EXPECT_EQ(provider_->events()[1]["properties"]["elapsed_min"], 15);
    app.request_exit(4);
  });
  EXPECT_EQ(status, 4);
  EXPECT_EQ(provider_->names(),
            (std::vector<std::string>{"app_started", "scan_still_running", "app_closed"}));
  EXPECT_EQ(provider_->shutdowns(), 1);
}

// The hide list in the data folder is a link into a drive that stopped
// answering: the setup routine still ends and the window stays, with no
// path hidden and the file named once in the log.
TEST_F(StartupTest, AnOwnFileOnADeadDriveDoesNotHoldStartUp) {
  test::DeadMount dead;
  if (!dead.mounted()) GTEST_SKIP() << dead.why();
  const std::string target = dead.path() + "/excluded-suggestions.json";
  std::string file;
  before_setup_ = [&](shell::App& app) {
    std::filesystem::create_directories(app.data_dir());
    file = app.data_dir() + "/excluded-suggestions.json";
    std::filesystem::create_symlink(target, file);
  };
  // A start-up held by the drive is let go after a while, so that the test
  // ends and fails.
  std::mutex mutex;
  std::condition_variable changed;
  bool set_up = false, let_go = false;
  std::thread watch([&] {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, test::scaled(30s), [&] { return set_up; })) {
      let_go = true;
      dead.abort();
    }
  });
  test::LogCapture log("quillmere::suggestion_preferences");
  const int status = run_started([&](shell::App& app) {
    {
      std::lock_guard lock(mutex);
      set_up = true;
    }
    changed.notify_all();
    EXPECT_NE(app.window("main"), nullptr);
    EXPECT_EQ(api_->preferences.list(), std::vector<std::string>{});
    app.request_exit(0);
  });
  watch.join();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(let_go) << "the setup routine waited for the drive";
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning couldn't read " + file + ", no path is hidden until it reads: " +
                             util::took_longer("reading " + file, util::kSmallFileLimit)});
}

// A build with an update endpoint: the stored update state's updater
// carries it with the compiled-in key and the running version.
std::shared_ptr<const shell::Context> context_with_endpoint() {
  return with_update_endpoint(test_context(), "https://updates.example.invalid/updates/latest.json");
}

TEST_F(StartupTest, TheUpdateStateCarriesTheBuildsUpdater) {
  context_ = context_with_endpoint();
  run_started([&](shell::App& app) {
    auto state = app.state<updates::Updates>();
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->updater());
    EXPECT_EQ(state->updater()->endpoint, "https://updates.example.invalid/updates/latest.json");
    EXPECT_EQ(state->updater()->public_key, app.context().updater.public_key);
    EXPECT_TRUE(updates::PublicKey::from_base64(state->updater()->public_key));
    EXPECT_EQ(state->updater()->current_version, "1.0.2");
    EXPECT_TRUE(state->updater()->ca_file.empty()) << "the system's CAs only";
    app.request_exit(0);
  });
}

TEST_F(StartupTest, ASandboxedBuildStoresAnUpdateStateWithoutUpdater) {
  context_ = context_with_endpoint();
  sandboxed_ = true;
  run_started([&](shell::App& app) {
    auto state = app.state<updates::Updates>();
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->updater());
    app.request_exit(0);
  });
}

TEST_F(StartupTest, StartUpRemovesWhatACrashedInstallLeftBesideItsAppImage) {
  // This test program stands for the AppImage's program: it runs from the
  // folder APPDIR names.
  test::TempDir apps;
  auto write_file = [](const std::string& path, const std::string& text) {
    ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                    nullptr));
  };
  const std::string appimage = apps / "Quillmere.AppImage";
  write_file(appimage, "program");
  const std::string stale = apps / ".Quillmere.AppImage.update-k3Jx9Q";
  write_file(stale, std::string(1 << 20, 'n'));
  const std::string other = apps / ".Quillmere.AppImage.notes";
  write_file(other, "kept");
  const std::string appdir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  test::ScopedEnv image("APPIMAGE", appimage.c_str());
  test::ScopedEnv mounted("APPDIR", appdir.c_str());
  run_started([&](shell::App& app) {
    EXPECT_TRUE(spin_until([&] { return !std::filesystem::exists(stale); }, 10s));
    app.request_exit(0);
  });
  EXPECT_TRUE(std::filesystem::exists(appimage));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(StartupTest, ClosingSettingsHidesItAndClosingMainEndsTheProgram) {
  const int status = run_started([&](shell::App& app) {
    shell::Window& settings = open(app, "settings");
    settings.close();
    spin_until([&] { return !settings.is_visible(); }, 10s);
    ASSERT_EQ(app.window("settings"), &settings);  // kept, page and all
    EXPECT_FALSE(settings.is_visible());

    shell::Window& other = open(app, "other");
    other.close();
    EXPECT_TRUE(spin_until([&] { return app.window("other") == nullptr; }, 10s));

    app.window("main")->close();
    // The loop ends by itself: the exit handler lets the re-issued request through.
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(provider_->names(), (std::vector<std::string>{"app_started", "app_closed"}));
}

TEST_F(StartupTest, ASecondLaunchFocusesMainWithoutShowingAHiddenOne) {
  const int status = run_started([&](shell::App& app) {
    shell::Window& main = *app.window("main");
    shell::Window& other = open(app, "other");
    other.focus();
    ASSERT_TRUE(spin_until([&] { return other.is_focused(); }, 10s));
    ASSERT_FALSE(main.is_focused());

    EXPECT_EQ(second_launch(), 0);
    EXPECT_TRUE(spin_until([&] { return main.is_focused(); }, 10s));

    main.hide();
    EXPECT_EQ(second_launch(), 0);
    spin_for(300ms);
    EXPECT_FALSE(main.is_visible());
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "other"}));
    app.request_exit(0);
  });
  EXPECT_EQ(status, 0);
}

// Every worker of the task pool stuck (on a drive that stopped answering,
// say): the exit waits for none of them to come free. A watchdog frees them
// when the exit has not come in time, so that the test ends either way.
TEST_F(StartupTest, TheExitWaitsForNoWorkerOfTheTaskPool) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t stuck = 0;
  bool freed = false;
  std::function<void()> free_workers = [&] {
    {
      std::lock_guard lock(mutex);
      freed = true;
    }
    changed.notify_all();
  };
  bool watchdog_fired = false;
  std::function<void()> on_watchdog = [&] {
    watchdog_fired = true;
    free_workers();
  };
  guint watchdog = 0;
  const int status = run_started(
      [&](shell::App& app) {
        const std::size_t workers = app.tasks().size();
        for (std::size_t i = 0; i < workers; ++i) {
          app.tasks().spawn([&] {
            std::unique_lock lock(mutex);
            ++stuck;
            changed.notify_all();
            changed.wait(lock, [&] { return freed; });
          });
        }
        ASSERT_TRUE(spin_until(
            [&] {
              std::lock_guard lock(mutex);
              return stuck == workers;
            },
            10s));
        watchdog = g_timeout_add(
            static_cast<guint>(test::scaled(10s).count()),
            +[](gpointer fire) -> gboolean {
              (*static_cast<std::function<void()>*>(fire))();
              return G_SOURCE_REMOVE;
            },
            &on_watchdog);
        app.request_exit(0);
      },
      [&] {
        if (!watchdog_fired && watchdog != 0) g_source_remove(watchdog);
        free_workers();
      });
  EXPECT_FALSE(watchdog_fired) << "the exit came only once the workers were freed";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(provider_->names(), (std::vector<std::string>{"app_started", "app_closed"}));
}

// Logout, Ctrl+C and a closed terminal go through the same exit sequence as
// closing the main window: analytics shuts down once, the status is 0.
class StartupSignalTest : public StartupTest, public ::testing::WithParamInterface<int> {};

TEST_P(StartupSignalTest, ATerminatingSignalEndsTheProgramThroughTheExitSequence) {
  const int status = run_started([&](shell::App&) { ::kill(::getpid(), GetParam()); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(provider_->names(), (std::vector<std::string>{"app_started", "app_closed"}));
  EXPECT_EQ(provider_->shutdowns(), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, StartupSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string("SIG") + ::sigabbrev_np(info.param);
                         });

// The program itself, started with a home of its own and `extra` in its
// environment; its output goes to `log_file` when one is named.
util::GRef<GSubprocess> launch_program(
    const test::TempDir& home, const std::vector<std::pair<std::string, std::string>>& extra = {},
    const std::string& log_file = {}) {
  GError* error = nullptr;
  util::GRef<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
  if (!log_file.empty()) g_subprocess_launcher_set_stdout_file_path(launcher.get(), log_file.c_str());
  g_subprocess_launcher_setenv(launcher.get(), "HOME", home.path().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "SPDLOG_LEVEL", "info", TRUE);
  for (const auto& [name, value] : extra) {
    g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
  }
  util::GRef<GSubprocess> program(
      g_subprocess_launcher_spawn(launcher.get(), &error, QUILLMERE_BINARY, nullptr));
  EXPECT_NE(program, nullptr) << (error ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return program;
}

// Sends SIGTERM and expects the program to end by itself with status 0; one
// that does not is killed.
void expect_ends_on_sigterm(GSubprocess* program) {
  g_subprocess_send_signal(program, SIGTERM);
  bool finished = false;
  g_subprocess_wait_async(
      program, nullptr,
      [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &finished);
  EXPECT_TRUE(spin_until([&] { return finished; }, 10s));
  if (finished) {
    EXPECT_TRUE(g_subprocess_get_if_exited(program)) << "killed by the signal instead";
    if (g_subprocess_get_if_exited(program)) {
      EXPECT_EQ(g_subprocess_get_exit_status(program), 0);
    }
  } else {
    g_subprocess_force_exit(program);
  }
}

// Ended as the desktop ends it at logout.
TEST_F(StartupTest, TheProgramEndsWithStatus0OnSigterm) {
  test::TempDir home;
  const auto program = launch_program(home);
  ASSERT_NE(program, nullptr);
  // Up once it owns its name on the session bus.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  bool owned = spin_until(
      [&] {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "com.quillmere"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply != nullptr) {
          g_variant_get(reply, "(b)", &has);
          g_variant_unref(reply);
        }
        return has == TRUE;
      },
      60s);
  g_object_unref(bus);
  EXPECT_TRUE(owned);
  spin_for(500ms);  // past start-up, into the loop
  expect_ends_on_sigterm(program.get());
}

// Whether a thread of process `pid` waits in the kernel for a FUSE drive's
// answer.
bool waits_on_a_fuse_drive(pid_t pid) {
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string wchan = test::read_text(task.path() / "wchan");
    if (wchan.find("fuse") != std::string::npos || wchan == "request_wait_answer") return true;
  }
  return false;
}

// The living processes whose environment holds `mark` (NAME=value): a
// program started with it, and whatever it started in turn.
std::vector<pid_t> processes_marked(const std::string& mark) {
  std::vector<pid_t> out;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    pid_t pid = 0;
    const std::string name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const std::string environ = test::read_text(entry.path() / "environ");
    for (std::string_view rest = environ; !rest.empty();) {
      const auto end = rest.find('\0');
      if (rest.substr(0, end) == mark) {
        const auto stat = util::parse_proc_stat(test::read_text(entry.path() / "stat"));
        if (stat && stat->state != 'Z') out.push_back(pid);
        break;
      }
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return out;
}

// The WebKit processes held at their start (tools/hold_web_process.cpp) in
// `folder`, by pid.
std::vector<pid_t> held_web_processes(const std::string& folder) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    pids.push_back(std::stoi(entry.path().filename().string()));
  }
  return pids;
}

// The environment under which the program's WebKit processes are held at
// their start (tools/hold_web_process.cpp), each leaving its pid in `folder`.
std::vector<std::pair<std::string, std::string>> holding_at_start(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> extra{{"LD_PRELOAD", QUILLMERE_HOLD_WEB_PROCESS},
                                                         {"QM_HOLD_WEB_PROCESS", folder}};
#if defined(__SANITIZE_ADDRESS__)
  // The holding library comes before the sanitizer's runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  extra.emplace_back("ASAN_OPTIONS",
                     std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
#endif
  return extra;
}

// Asked to end, the program ends within its exit's bound, with the status
// asked for, whatever waits on a drive that stopped answering before it
// started: its data folder, WebKit's folder there, its cache folder, or in a
// run as root (sudo -E) the home of the user who started it. Its main thread
// waits there (in WebKit, or in start-up's first look at the folders) and
// never turns the loop again. With only WebKit's cache folder on the
// drive, it is WebKit's network process that waits there. With WebKit's
// folder on the drive and WebKit's network process still starting (held at
// its start, tools/hold_web_process.cpp), that process has not read its
// connection yet, so the program's end does not end it, and the program
// never gets to end it itself. Each run is signalled once a thread of it, or
// that process, waits on the drive, and a held process is there; once it
// ended, nothing it started is left, while the drive still holds whatever
// waits on it and the held process is still held.
TEST(ProgramExit, ASignalEndsItInTimeWhateverADeadDriveHolds) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's runtime takes every signal in a handler of its own and
  // hands it on at the receiving thread's next call that it intercepts. The
  // kernel gives the signal to the main thread, asleep here in a futex wait
  // made straight to the kernel (as WebKit's and GLib's locks make theirs),
  // which makes no such call again: neither the program's handler nor its
  // signal descriptor ever sees the signal, so the row would measure the
  // runtime, not the program.
  GTEST_SKIP() << "ThreadSanitizer holds back a signal that meets a thread asleep in a futex";
#endif
  if (!test::in_own_mount_namespace()) return;
  constexpr uid_t kUser = 54331;
  ASSERT_EQ(::getpwuid(kUser), nullptr) << kUser << " must have no password entry";
  const auto bound = lib::exit_limit(lib::Options{});
  enum class Dead { DataFolder, WebKitFolder, CacheFolder, WebKitCacheFolder, UsersHomeInARootRun };
  struct Case {
    const char* name;
    Dead where;
    bool network_process_starting = false;
  };
  const Case cases[] = {
      {"the data folder", Dead::DataFolder},
      {"WebKit's folder in the data folder", Dead::WebKitFolder},
      {"WebKit's folder in the data folder, WebKit's network process still starting",
       Dead::WebKitFolder, true},
      {"the cache folder", Dead::CacheFolder},
      {"WebKit's folder in the cache folder", Dead::WebKitCacheFolder},
      {"a run as root by a user whose home is on the drive", Dead::UsersHomeInARootRun},
  };
  for (const auto& [name, where, network_process_starting] : cases) {
    SCOPED_TRACE(name);
    test::DeadMount dead;
    if (!dead.mounted()) GTEST_SKIP() << dead.why();
    test::TempDir home;
    std::vector<std::pair<std::string, std::string>> extra;
    test::Mounts mounts;
    switch (where) {
      case Dead::DataFolder:
        extra.emplace_back("XDG_DATA_HOME", dead.path() + "/data");
        break;
      case Dead::WebKitFolder:
        ASSERT_TRUE(mounts.bind(dead.path(), home.mkdir("data/com.quillmere/webview")))
            << std::strerror(errno);
        break;
      case Dead::CacheFolder:
        extra.emplace_back("XDG_CACHE_HOME", dead.path() + "/cache");
        break;
      case Dead::WebKitCacheFolder:
        ASSERT_TRUE(mounts.bind(dead.path(), home.mkdir("cache/com.quillmere/webview")))
            << std::strerror(errno);
        break;
      case Dead::UsersHomeInARootRun:
        test::write_passwd(home / "passwd", {{kUser, dead.path() + "/alice"}});
        ASSERT_TRUE(mounts.bind(home / "passwd", "/etc/passwd")) << std::strerror(errno);
        extra.insert(extra.end(), {{"SUDO_UID", std::to_string(kUser)},
                                   {"HOME", dead.path() + "/alice"},
                                   {"XDG_DATA_HOME", dead.path() + "/alice/.local/share"},
                                   {"XDG_CACHE_HOME", dead.path() + "/alice/.cache"}});
        break;
    }
    const std::string held = network_process_starting ? home.mkdir("held") : std::string();
    if (network_process_starting) {
      const auto hold = holding_at_start(held);
      extra.insert(extra.end(), hold.begin(), hold.end());
      extra.emplace_back("QM_HOLD_NETWORK_PROCESS", "1");
    }
    // Marks the program and every process it starts, whenever it starts it.
    const std::string mark = "QM_PROGRAM_RUN=" + home.path();
    extra.emplace_back("QM_PROGRAM_RUN", home.path());
    const std::string log = home / "log";
    const auto program = launch_program(home, extra, log);
    ASSERT_NE(program, nullptr);
    const pid_t pid = std::stoi(g_subprocess_get_identifier(program.get()));
    // The process that waits on the drive: the program, or one it started.
    const auto waiting = [&] {
      if (network_process_starting && held_web_processes(held).empty()) return false;
      if (where != Dead::WebKitCacheFolder) return waits_on_a_fuse_drive(pid);
      const auto started = processes_marked(mark);
      return std::any_of(started.begin(), started.end(),
                         [&](pid_t p) { return p != pid && waits_on_a_fuse_drive(p); });
    };
    const bool stuck = test::eventually(waiting, 60s);
    if (!stuck) g_subprocess_force_exit(program.get());
    ASSERT_TRUE(stuck) << "nothing of the program waited on the drive\n" << test::read_text(log);

    const auto signalled = std::chrono::steady_clock::now();
    g_subprocess_send_signal(program.get(), SIGTERM);
    bool finished = false;
    g_subprocess_wait_async(
        program.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
        &finished);
    // Its own deadline is `bound` after the signal; past it, a process of
    // many threads still takes a while to go on a busy machine.
    const bool in_time = spin_until([&] { return finished; }, bound + 5s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    // Nothing the program started outlives it: WebKit's processes, those
    // still starting or waiting on the drive too, end with it, while the
    // drive still holds whatever waits on it and the held process is held.
    std::vector<pid_t> left;
    if (in_time) {
      EXPECT_TRUE(test::eventually(
          [&] {
            left = processes_marked(mark);
            return left.empty();
          },
          30s))
          << "processes outlived the program: " << ::testing::PrintToString(left);
    }
    dead.abort();  // lets an old program go on, so that it ends
    if (network_process_starting) {
      for (pid_t held_pid : held_web_processes(held))
        std::filesystem::remove(held + "/" + std::to_string(held_pid));
    }
    if (!in_time) {
      g_subprocess_force_exit(program.get());
      spin_until([&] { return finished; }, 30s);
    }
    EXPECT_TRUE(in_time) << "still running " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms after SIGTERM\n"
                         << test::read_text(log);
    if (in_time) {
      std::printf("[ measured ] %s: ended %lld ms after SIGTERM\n", name,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
      EXPECT_TRUE(g_subprocess_get_if_exited(program.get())) << "killed by the signal instead";
      if (g_subprocess_get_if_exited(program.get())) {
        EXPECT_EQ(g_subprocess_get_exit_status(program.get()), 0);
      }
    }
    for (pid_t process : processes_marked(mark)) ::kill(process, SIGKILL);
  }
}

// A web process still starting as the program is told to end has not read
// its connection yet, so its closing does not end it: the program's exit
// must, or it runs on past the program into a display that may be gone. The
// web process is held at its start (tools/hold_web_process.cpp) until the
// program has ended.
TEST_F(StartupTest, AWebProcessStillStartingAtSigtermEndsWithTheProgram) {
  test::TempDir home;
  const std::string held = home.mkdir("held");
  const auto program = launch_program(home, holding_at_start(held));
  ASSERT_NE(program, nullptr);
  std::vector<pid_t> web;
  const bool started = spin_until(
      [&] {
        web = held_web_processes(held);
        return !web.empty();
      },
      60s);
  if (!started) g_subprocess_force_exit(program.get());
  ASSERT_TRUE(started) << "no web process started";

  expect_ends_on_sigterm(program.get());
  // The program's exit signalled it; it ends a moment later.
  for (pid_t pid : web) {
    auto stat_of = [pid] {
      return util::parse_proc_stat(test::read_text("/proc/" + std::to_string(pid) + "/stat"));
    };
    const bool ended = test::eventually([&] {
      const auto stat = stat_of();
      return !stat || stat->state == 'Z';
    }, 10s);
    EXPECT_TRUE(ended) << "web process " << pid << " outlived the program";
    // Not the program's any more, but still the held web process.
    if (const auto stat = stat_of(); !ended && stat && stat->name == "WebKitWebProces")
      ::kill(pid, SIGKILL);
  }
}

// The exit's wait with the loop never idle (a source that is always ready)
// and a web process that does not end by itself (held at its start): the
// wait still ends at its limit, and ends the process. In a child, so that a
// wait without end fails the test instead of hanging it.
class ExitsWhileTheLoopStaysBusy : public ShellTest {
  void TestBody() override {
    const char* held = std::getenv("QM_HOLD_WEB_PROCESS");
    ASSERT_NE(held, nullptr);
    // For the processes WebKit starts from here on; this one is running.
    test::ScopedEnv preload("LD_PRELOAD", QUILLMERE_HOLD_WEB_PROCESS);
    guint busy = 0;
    run_app([&](shell::App& app) {
      shell::WindowDefinition def;
      def.label = "main";
      ASSERT_TRUE(app.create_window(def));
      ASSERT_TRUE(spin_until([&] { return !held_web_processes(held).empty(); }, 60s))
          << "no web process started";
      busy = g_idle_add(
          +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    });
    if (busy != 0) g_source_remove(busy);
  }
};
[[maybe_unused]] const bool kExitsWhileTheLoopStaysBusy =
    register_probe<ExitsWhileTheLoopStaysBusy>("ExitProbe", "ExitsWhileTheLoopStaysBusy");

TEST(Exit, TheWaitForWebKitEndsAtItsLimitWhileTheLoopStaysBusy) {
  test::TempDir dir;
  const auto ran = run_probe("ExitProbe.ExitsWhileTheLoopStaysBusy",
                             {"QM_HOLD_WEB_PROCESS=" + dir.mkdir("held")}, 60s);
  EXPECT_EQ(ran.status, 0) << "-1: still in its exit at the limit, or killed by signal "
                            << ran.signal << "\n"
                            << ran.out;
  EXPECT_THAT(ran.out, ::testing::HasSubstr("had not ended 3 s after the program's last window"));
}

// A web process that has not yet told WebKit its pid as the last window
// closes (held at its start). WebKit reads that pid from the loop and takes
// a process that ended without telling it for its own crash: had the exit
// ended this one, the next turn of the loop would abort. This process goes
// on turning its loop, as a test program does for its next test, and lets
// the held one go, which then ends by itself. In a child, as that abort
// ends the whole process.
class GoesOnAfterAWebProcessHeldBeforeItsPid : public ShellTest {
  void TestBody() override {
    const char* held = std::getenv("QM_HOLD_WEB_PROCESS");
    ASSERT_NE(held, nullptr);
    test::ScopedEnv preload("LD_PRELOAD", QUILLMERE_HOLD_WEB_PROCESS);
    std::vector<pid_t> web;
    run_app([&](shell::App& app) {
      shell::WindowDefinition def;
      def.label = "main";
      ASSERT_TRUE(app.create_window(def));
      ASSERT_TRUE(spin_until(
          [&] {
            web = held_web_processes(held);
            return !web.empty();
          },
          60s))
          << "no web process started";
    });
    for (pid_t pid : web) std::filesystem::remove(std::string(held) + "/" + std::to_string(pid));
    const bool ended = spin_until(
        [&] {
          return std::ranges::none_of(util::living_children(), [&](const util::Child& child) {
            return std::ranges::find(web, child.pid) != web.end();
          });
        },
        60s);
    EXPECT_TRUE(ended) << "the web process let go did not end";
  }
};
[[maybe_unused]] const bool kGoesOnAfterAWebProcessHeldBeforeItsPid =
    register_probe<GoesOnAfterAWebProcessHeldBeforeItsPid>(
        "ExitProbe", "GoesOnAfterAWebProcessHeldBeforeItsPid");

TEST(Exit, AWebProcessNotYetKnownToWebKitIsNotEndedUnderALoopThatGoesOn) {
  test::TempDir dir;
  const auto ran = run_probe(
      "ExitProbe.GoesOnAfterAWebProcessHeldBeforeItsPid",
      {"QM_HOLD_WEB_PROCESS=" + dir.mkdir("held"), "QM_HOLD_WEB_PROCESS_BEFORE_PID=1"}, 120s);
  EXPECT_EQ(ran.status, 0) << "-1: still running at the limit, or killed by signal " << ran.signal
                           << "\n"
                           << ran.out;
  EXPECT_THAT(ran.out, ::testing::HasSubstr("had not told WebKit its pid 3 s after"));
}

std::uint64_t du_bytes(const std::string& path) {
  const std::string command = "du -sxB1 '" + path + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  unsigned long long bytes = 0;
  if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
  ::pclose(pipe);
  return bytes;
}

TEST_F(StartupTest, APageScansARealTreeThroughIpcAndHearsScanFinished) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/one", 300'000);
  dir.write("tree/a/b/two", 70'000);
  dir.write("tree/three", 5'000);
  dir.mkdir("tree/empty");
  struct stat st{};
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  // The scan counts what is inside the root, not the root folder itself.
  const std::uint64_t expected = du_bytes(root) - static_cast<std::uint64_t>(st.st_blocks) * 512;
  ASSERT_GT(expected, 375'000u);

  const int status = run_started([&](shell::App& app) {
    shell::Window& w = *app.window("main");
    const std::string ipc = "const ipc = window.__QUILLMERE_IPC__;";
    // The page's module script may still be running when the window opens.
    ASSERT_TRUE(spin_until(
        [&] { return run_js(w, "return typeof window.shellApi;") == R"("object")"; }, 30s));
    ASSERT_EQ(run_js(w, "window.finished = [];"
                        "await window.shellApi.listen('scan-finished',"
                        "  (e) => window.finished.push(e.payload));"
                        "return true;"),
              "true");
    ASSERT_EQ(run_js(w, ipc + "return await ipc.invoke('tree_initialize', {path: " +
                            Json(root).dump() + "});"),
              "null");

    Json state;
    ASSERT_TRUE(spin_until(
        [&] {
          const std::string text = run_js(w, ipc + "return await ipc.invoke('tree_get');");
          if (text.starts_with("!")) {
            ADD_FAILURE() << text;
            return true;
          }
          state = Json::parse(text);
          return state.is_object() && state["completed"] == true;
        },
        60s));
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["error"], nullptr);
    EXPECT_EQ(state["tree"]["name"], root);
    EXPECT_EQ(state["tree"]["total_size"], expected);
    EXPECT_EQ(state["scan_measurements"]["scanned_bytes"], expected);

    std::string heard;
    EXPECT_TRUE(spin_until([&] {
      heard = run_js(w, "return window.finished;");
      return heard != "[]";
    }, 30s));
    EXPECT_EQ(heard, "[null]");
    app.window("main")->close();
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(provider_->names(), (std::vector<std::string>{"app_started", "app_closed"}));
  EXPECT_EQ(provider_->events()[1]["properties"]["scan_in_progress"], false);
}

}  // namespace
}  // namespace gui
