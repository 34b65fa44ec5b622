#include "lib/startup.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "access/access.h"
#include "elevated/elevated.h"
#include "lib/crash.h"
#include "lib/exit.h"
#include "lib/logging.h"
#include "lib/router.h"
#include "shell/exit_watch.h"
#include "updates/updates.h"
#include "settings/settings.h"
#include "util/data_home.h"
#include "util/log.h"

namespace lib {
namespace {

// The way from the facade's listeners (on scan threads) back to the App;
// cut before the App goes, so a late scan cannot reach a dead App.
struct AppLink {
  std::mutex mutex;
  shell::App* app = nullptr;

  template <typename F>
  void with_app(F&& f) {
    std::lock_guard lock(mutex);
    if (app != nullptr) f(*app);
  }
};

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

void on_second_instance(shell::App& app, const shell::SecondLaunch&) {
  // Restored and focused, never shown: a hidden main window stays hidden.
  if (shell::Window* main = app.window("main")) {
    main->unminimize();
    main->focus();
  }
}

void on_menu_event(shell::App& app, const std::shared_ptr<AppLink>& link, const std::string& id) {
  if (id == settings::kSettingsEntry) {
    // As its own job, so the menu has closed before the window appears; the
    // link drops the job if the App is gone by then.
    shell::post_to_main([link] {
      link->with_app([](shell::App& a) {
        if (auto shown = settings::show(a); !shown) {
          util::logger("quillmere::lib")->error("couldn't open settings: {}",
                                                shown.error().display());
        }
      });
    });
  } else if (id == settings::kUpdatesEntry) {
    app.emit_to("main", "check-for-updates", nullptr);
  }
}

shell::CloseAction on_close_requested(shell::App& app, shell::Window& window) {
  if (window.label() == "main") {
    app.request_exit(0);
    return shell::CloseAction::Close;
  }
  if (window.label() == "settings") {
    // Kept alive, page and all, for the next time it is opened.
    window.hide();
    return shell::CloseAction::Keep;
  }
  return shell::CloseAction::Close;
}

// The self-updater add-on exists outside a sandbox and when the build names
// an update endpoint; without it the update commands answer "disabled" and
// the menu offers no check.
bool has_updater(shell::App& app, const Options& options) {
  return !options.sandboxed && !app.context().updater.endpoints.empty();
}

updates::Updates::Options update_options(shell::App& app, const Options& options,
                                         const std::shared_ptr<AppLink>& link) {
  updates::Updates::Options out;
  const shell::Context& context = app.context();
  if (has_updater(app, options)) {
    out.updater = updates::Updater{
        .endpoint = context.updater.endpoints.front(),
        .public_key = context.updater.public_key,
        .current_version = context.package.version.text,
        .ca_file = {},
    };
  }
  if (link) {
    out.restart = [link](const std::string& program) {
      link->with_app([&](shell::App& a) { a.restart(program); });
    };
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> helper_arguments(std::span<const std::string> args) {
  if (args.size() < 2 || args[1] != "--measure-as-admin") return std::nullopt;
  return std::vector<std::string>(args.begin() + 2, args.end());
}

std::chrono::milliseconds exit_limit(const Options& options) {
  // For what the steps between the limited waits take on a busy machine.
  constexpr std::chrono::milliseconds kMargin{2000};
  return options.shutdown_limit + shell::kAppExitLimit + kMargin;
}

Options options_from_environment() {
  Options options;
  options.sandboxed = file_access::is_sandboxed();
  return options;
}

void setup(shell::App& app, const std::shared_ptr<api::Api>& api, const Options& options) {
  // 1-3: analytics, the start of the session, and the object as shared state.
  std::shared_ptr<analytics::Analytics> analytics =
      options.analytics ? options.analytics(app)
                        : analytics::Analytics::configured(analytics::build_config(app.data_dir()));
  if (!analytics) analytics = analytics::Analytics::disabled();
  analytics->track(analytics::event::Event::app_started());
  app.manage(analytics);

  // 4: crash reports from here on.
  if (options.crash_hook) {
    install_crash_hook(analytics);
    install_terminate_handler();
  }

  // 5-6: the excluded-suggestions list and the AI answer cache get their
  // files; an unknown folder leaves them in memory only.
  if (std::string data = app.data_dir(); !data.empty()) api->preferences.configure(data);
  if (std::string cache = app.cache_dir(); !cache.empty()) api->engine.set_cache_dir(cache);

  // 7-8: the listeners, which reach the App only while it is there.
  auto link = app.state<AppLink>();
  if (link) {
    api->set_scan_listener([link] {
      link->with_app([](shell::App& a) {
        a.emit("scan-finished", nullptr);
        // The scan's threads leave what they freed in their own arenas; the
        // trim waits for the page's last tree read, which follows at once.
        a.release_heap_when_quiet();
      });
    });
    api->set_still_running_listener(
        [link](const analytics::event::ScanStillRunningProperties& properties) {
          link->with_app([&](shell::App& a) {
            if (auto stored = a.state<analytics::Analytics>()) {
              stored->track(analytics::event::Event::scan_still_running(properties));
            }
          });
        });
  }

  // 9: the facade for the commands.
  app.manage(api);
  // 10: the update state; its updater only when the add-on is installed.
  auto updates = std::make_shared<updates::Updates>(update_options(app, options, link));
  app.manage(updates);
  // What a crash during an earlier install left beside the AppImage; off the
  // main thread, as its folder may be slow to list.
  app.tasks().spawn([updates] { updates::remove_stale_downloads(*updates); });
}

void configure(shell::App& app, std::shared_ptr<api::Api> api, Options options) {
  auto link = std::make_shared<AppLink>();
  link->app = &app;
  app.manage(link);

  // 1: a second launch brings this instance's main window forward.
  app.on_second_instance(on_second_instance);
  // 2: the application menu; a menu that cannot be built stops start-up.
  auto menu = settings::menu(app, has_updater(app, options));
  if (!menu) fatal("building the application failed: " + menu.error().display());
  app.set_menu(std::move(*menu));
  // 3: the menu-event handler.
  app.on_menu_event([link](shell::App& a, const std::string& id) { on_menu_event(a, link, id); });
  // 4: closing "main" ends the program, closing "settings" hides it.
  app.on_close_requested(on_close_requested);
  // Logout (SIGTERM), Ctrl+C (SIGINT) and a closed terminal (SIGHUP) end the
  // program as closing "main" does: through the exit sequence, status 0.
  app.on_terminate_signal([](shell::App& a, int signal) {
    util::log<"quillmere::lib">().info("exit requested by signal {}", ::sigabbrev_np(signal));
    a.request_exit(0);
  });
  // 5-7: the clipboard and dialog add-ons are the shell's own and always
  // registered; notifications need no add-on, they go to the desktop's
  // notification server over the session bus when sent. 8: the other
  // platform's privacy add-on does nothing here and is left out.
  // 9: the self-updater add-on, only when not sandboxed; it comes with the
  // updater, which reads `options.sandboxed` here.
  // 10: the setup routine, with its own reference to the facade.
  app.on_ready([api, options](shell::App& a) { setup(a, api, options); });
  // 11: the command router.
  install_router(app);

  // The run-event handler: exit requests wait for analytics.
  auto sequence = std::make_shared<ExitSequence>(
      ExitSequence::Env{
          .scan_progress =
              [&app]() -> std::optional<api::ScanProgress> {
            auto stored = app.state<api::Api>();
            return stored ? stored->scan_progress() : std::nullopt;
          },
          .analytics = [&app] { return app.state<analytics::Analytics>(); },
          .request_exit = [&app](std::optional<int> status) { app.request_exit(status); },
      },
      options.shutdown_limit);
  app.on_exit_requested([sequence](shell::App&, shell::ExitRequest& request) {
    if (sequence->on_exit_requested(request.status())) request.prevent();
  });
}

void detach_listeners(shell::App& app) {
  if (auto link = app.state<AppLink>()) {
    std::lock_guard lock(link->mutex);
    link->app = nullptr;
  }
}

void log_set_aside() {
  const util::SetAside& aside = util::set_aside();
  if (aside.variables.empty()) return;
  std::string given;
  for (const auto& [variable, value] : aside.variables) {
    if (!given.empty()) given += ", ";
    given += variable + "=" + value;
  }
  if (aside.home_used) {
    util::log<"quillmere::lib">().info(
        "running as root with another user's folders ({}): keeping files in root's home {}", given,
        *aside.home_used);
  } else {
    util::log<"quillmere::lib">().info(
        "running as root with another user's folders ({}): root has no home, keeping no files",
        given);
  }
}

void run(int argc, char** argv) {
  // 1: the logger.
  if (auto installed = install_logger(log_settings_for(stdout)); !installed) {
    fatal(installed.error().display());
  }
  log_set_aside();
  // 2: the facade, for the whole run.
  std::shared_ptr<api::Api> api = api::Api::create();
  // 4: the application context, built on its own thread.
  auto context = shell::context_thread(shell::Assets(shell::embedded::entries()));
  if (!context) fatal(context.error().display());
  int status = 0;
  {
    // 3 and 5: the shell, configured in order around the context.
    shell::App app(*context);
    configure(app, api, options_from_environment());
    // 6: the event loop; "main" and the setup routine follow when it is ready.
    status = app.run(argc, argv);
    detach_listeners(app);
  }
  // The shell has closed its windows; a command body still blocked (an
  // administrator prompt, a long re-measure) was left running, so end the
  // process here rather than meet it in static destructors. A helper
  // watching this process ends on its own once we are gone.
  spdlog::shutdown();
  std::fflush(nullptr);
  std::_Exit(status);
}

void configure_allocator() {
  // Blocks from 256 KiB up (a tree answer's text and its envelope, a
  // snapshot's arrays) are mapped apart and returned when freed. Left to
  // itself, glibc raises this bound after the first such block is freed,
  // and every command's worker thread then holds the memory of its largest
  // answers in an arena of its own.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

int main(int argc, char** argv) {
  configure_allocator();
  const std::vector<std::string> args(argv, argv + argc);
  if (auto helper = helper_arguments(args)) {
    // The helper runs without a logger: nothing it meets is logged.
    spdlog::set_level(spdlog::level::off);
    if (auto done = elevated::run_helper(*helper); !done) {
      std::fprintf(stderr, "%s\n", done.error().display().c_str());
      return 1;
    }
    return 0;
  }
  // Asked to end, the program ends, from here on: even start-up's first
  // look at the folders may wait on a drive that stopped answering.
  shell::end_process_within(exit_limit(options_from_environment()));
  if (auto watched = shell::watch_terminate_signals(); !watched) {
    std::fprintf(stderr, "terminating signals end the process at once: %s\n",
                 watched.error().display().c_str());
  }
  // Before any other thread starts (the watch's reads no environment): GTK,
  // WebKit and the graphics driver read the base folders themselves.
  util::settle_environment();
  run(argc, argv);
}

}  // namespace lib
