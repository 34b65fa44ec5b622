// The application: its life from start-up to exit or restart, its windows
// by label, the asset scheme, shared state and the signals that end it.
#include <malloc.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/exit_watch.h"
#include "shell/internal.h"
#include "shell/shell.h"
#include "shell/webkit_processes.h"
#include "util/data_home.h"
#include "util/file.h"
#include "util/log.h"
#include "util/glib_ref.h"
#include "util/panic.h"
#include "util/processes.h"
#include "util/thread.h"

namespace shell {
namespace {

spdlog::logger& log() { return util::log<"quillmere::shell">(); }

// Whether WebKit still waits for `child` to tell it its pid. A process it
// starts tells it over a socket, whose descriptor the third argument names,
// and closes that socket once it has. WebKit reads the pid from the loop,
// and a process that ends without telling it makes WebKit abort the whole
// program at the loop's next turn: such a process must not be ended from
// here. One whose arguments do not read that way counts as still telling.
bool still_telling_its_pid(const util::Child& child) {
  const std::string proc = "/proc/" + std::to_string(child.pid);
  auto command = util::read_file(proc + "/cmdline");
  if (!command) return true;
  std::vector<std::string_view> arguments;
  for (std::string_view rest = *command; !rest.empty();) {
    const auto end = rest.find('\0');
    arguments.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  int fd = -1;
  if (arguments.size() < 4 ||
      std::from_chars(arguments[3].data(), arguments[3].data() + arguments[3].size(), fd).ec !=
          std::errc{}) {
    return true;
  }
  // A descriptor that is gone was closed: the pid was told. One that is
  // there but cannot be read counts as still telling, as a command line
  // that cannot be read does.
  std::error_code error;
  const auto socket = std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), error);
  if (error) return error != std::errc::no_such_file_or_directory;
  return socket.string().starts_with("socket:");
}

// WebKit lets its processes go as its context goes but does not wait for
// them, and one still starting runs on past the program's exit, into a
// session or display that may be gone. They end once they read the closed
// connection; one that has not within the limit is asked to, unless WebKit
// still waits for its pid: that one ends by itself, once it has told WebKit
// and read its connection. A context that
// outlives the program's reference (someone else holds it) still uses its
// processes: they are its holder's, not ours to end.
void end_webkit_children(util::GRef<WebKitWebContext> context) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(kWebKitProcessWait);
  const auto until = Clock::now() + kWebKitProcessWait;
  // WebKit lets its processes go from the loop, and a view a callback
  // still holds lets the context go from there too. The loop may never
  // fall idle (a page can keep it busy): the limit bounds every turn.
  auto turn_until_idle = [&] {
    while (Clock::now() < until && g_main_context_iteration(nullptr, FALSE)) {
    }
  };
  gpointer alive = context.get();  // null once the context has gone
  if (alive != nullptr) g_object_add_weak_pointer(G_OBJECT(alive), &alive);
  context.reset();
  while (alive != nullptr && Clock::now() < until) {
    turn_until_idle();
    if (alive != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (alive != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
    log().warn(
        "the web context outlived the program's last window; its processes are left to "
        "whoever holds it");
    return;
  }
  std::vector<util::Child> left = webkit_children();
  while (!left.empty() && Clock::now() < until) {
    turn_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = webkit_children();
  }
  for (const auto& child : left) {
    if (still_telling_its_pid(child)) {
      log().warn(
          "a WebKit process ({} {}) had not told WebKit its pid {} s after the program's last "
          "window; it is left to end by itself",
          child.pid, child.name, kLimit.count());
      continue;
    }
    log().warn(
        "a WebKit process ({} {}) had not ended {} s after the program's last window; "
        "ending it",
        child.pid, child.name, kLimit.count());
    if (auto sent = util::signal_living_child(child, SIGTERM); !sent) {
      log().warn("could not end WebKit process {}: {}", child.pid, sent.error().display());
    }
  }
}

// Serves the embedded assets; anything that is not a key answers 404.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> body;
  std::string path;
  if (util::GOwned<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
      parsed) {
    const char* host = g_uri_get_host(parsed.get());
    if (host != nullptr && std::strcmp(host, "localhost") == 0) {
      path = g_uri_get_path(parsed.get());
      body = app->context().assets.get(path);
    }
  }
  const bool found = body.has_value();
  if (!found) body = "not found";
  util::GBytesRef bytes(g_bytes_new(body->data(), body->size()));
  util::GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  bytes.reset();
  util::GRef<WebKitURISchemeResponse> owned_response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
  WebKitURISchemeResponse* response = owned_response.get();
  stream.reset();
  const std::string type = found ? std::string(content_type(path)) : "text/plain";
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The type also as a header, so the page sees it; no content security
  // policy is added.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// ---------------------------------------------------------------------------
// App

App::App(std::shared_ptr<const Context> context, std::size_t task_workers)
    : context_(std::move(context)), ipc_(std::make_unique<Ipc>()), tasks_(task_workers) {
  gtk_app_.reset(
      gtk_application_new(context_->identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_signal_connect_swapped(gtk_app_.get(), "startup",
                           G_CALLBACK(+[](App* self) { self->startup(); }), this);
  g_signal_connect(
      gtk_app_.get(), "command-line",
      G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
        auto* self = static_cast<App*>(data);
        if (!g_application_command_line_get_is_remote(line)) {
          self->ready();
          return 0;
        }
        SecondLaunch launch;
        int argc = 0;
        util::GStrv argv(g_application_command_line_get_arguments(line, &argc));
        for (int i = 0; i < argc; ++i) launch.arguments.emplace_back(argv.get()[i]);
        if (const char* cwd = g_application_command_line_get_cwd(line)) {
          launch.working_directory = cwd;
        }
        if (self->second_instance_) self->second_instance_(*self, launch);
        return 0;
      }),
      this);
  register_plugins();
}

App::~App() {
  if (trim_source_ != 0) g_source_remove(trim_source_);
  // Posted jobs are dropped from here on; running command bodies finish
  // while the main loop keeps turning for any that wait on it.
  alive_.reset();
  // One turn per call: a page can keep the loop busy forever.
  auto pump = [] { g_main_context_iteration(nullptr, FALSE); };
  // A body blocked for long (an administrator prompt, a measurement) gets a
  // moment (kBodyGrace), then is left to the process's end rather than
  // holding the exit.
  tasks_.stop(pump, kBodyGrace);
  blocking_.stop(pump, kBodyGrace);
  windows_.clear();
  end_webkit_children(std::move(web_context_));
  gtk_app_.reset();
}

void App::on_second_instance(std::function<void(App&, const SecondLaunch&)> callback) {
  second_instance_ = std::move(callback);
}
void App::on_ready(std::function<void(App&)> callback) { ready_ = std::move(callback); }
void App::on_close_requested(std::function<CloseAction(App&, Window&)> callback) {
  close_requested_ = std::move(callback);
}
void App::on_exit_requested(std::function<void(App&, ExitRequest&)> callback) {
  exit_requested_ = std::move(callback);
}
void App::on_terminate_signal(std::function<void(App&, int)> callback) {
  terminate_signal_ = std::move(callback);
}
void App::add_command(std::string name, CommandHandler handler, Run run, Args args) {
  commands_[std::move(name)] = Command{std::move(handler), run, args, nullptr};
}

void App::add_text_command(std::string name, TextCommandHandler handler, Run run, Args args) {
  commands_[std::move(name)] = Command{nullptr, run, args, std::move(handler)};
}

std::string App::data_dir() const {
  // Not GLib's user data folder, which takes a relative $XDG_DATA_HOME as
  // given: the folder would follow the working folder.
  auto base = util::user_data_dir();
  if (!base) return {};
  util::GMem<gchar> path(g_build_filename(base->c_str(), context_->identifier.c_str(), nullptr));
  return path.get();
}

std::string App::cache_dir() const {
  // Not GLib's either, for the same reason.
  auto base = util::user_cache_dir();
  if (!base) return {};
  util::GMem<gchar> path(g_build_filename(base->c_str(), context_->identifier.c_str(), nullptr));
  return path.get();
}

namespace {

using MemorySettings =
    util::GOwned<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;

// The web process keeps what a large scan's page used (script heap, freed
// allocator pages) unless told it is over a limit: past the conservative
// share it collects and hands free pages back. The start screen sits below
// it, so a page at rest costs no extra work; the strict share, which also
// drops compiled code and caches, is set out of reach of a normal tree.
// The shares are of this many megabytes of the process's own memory.
constexpr unsigned kWebMemoryLimitMib = 160;

MemorySettings web_memory_settings() {
  MemorySettings settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), kWebMemoryLimitMib);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.4);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.95);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 2.0);
  return settings;
}

}  // namespace

void App::startup() {
  const std::string data = data_dir();
  const std::string cache = cache_dir();
  // Without both folders the page's storage lives in memory only: WebKit
  // would otherwise pick its own from GLib's, which follow a relative base
  // folder or end at "/".
  util::GRef<WebKitWebsiteDataManager> manager(
      data.empty() || cache.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", (data + "/webview").c_str(),
                                            "base-cache-directory", (cache + "/webview").c_str(),
                                            nullptr));
  web_context_.reset(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", web_memory_settings().get(), nullptr)));
  // One local page per window, served from memory: WebKit's memory and page
  // caches would only hold second copies of what the asset scheme gives.
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_.get(), "quillmere", serve_asset, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillmere");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillmere");

  if (!context_->window_icon.empty()) {
    const int size = context_->window_icon_size;
    util::GBytesRef bytes(
        g_bytes_new_static(context_->window_icon.data(), context_->window_icon.size()));
    util::GRef<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         size, size, size * 4));
    gtk_window_set_default_icon(icon.get());
  }
  render_menu();
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    ipc_->desktop_dark = dark;
  }
}

void App::ready() {
  if (started_) return;
  started_ = true;
  g_application_hold(G_APPLICATION(gtk_app_.get()));
  holding_ = true;
  for (const auto& def : context_->windows) {
    if (!def.create_at_start) continue;
    if (auto w = create_window(def); !w) {
      log().error("couldn't create window {}: {}", def.label, w.error().display());
    }
  }
  if (ready_) ready_(*this);
}

err::Result<Window*> App::create_window(const WindowDefinition& def) {
  if (web_context_ == nullptr) return err::fail("the application is not running");
  if (windows_.contains(def.label)) {
    return err::fail(fmt::format("a window labelled \"{}\" already exists", def.label));
  }
  auto window = std::unique_ptr<Window>(new Window(*this, def));
  Window* raw = window.get();
  windows_.emplace(def.label, std::move(window));
  return raw;
}

Window* App::window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void App::window_destroyed(Window& window) {
  const std::string label = window.label();
  listeners_.erase(label);
  windows_.erase(label);
  if (windows_.empty() && started_) request_exit(std::nullopt);
}

void App::page_reloaded(const std::string& label) { listeners_.erase(label); }

void App::release_heap_when_quiet() {
  post([this] { trim_heap_when_quiet(); });
}

void App::trim_heap_when_quiet() {
  // Long enough to outlast the gap between a scan's polls, so the trim runs
  // once they stop rather than between two of them. Threads keep what they
  // freed in their own malloc arenas until they allocate again.
  constexpr guint kQuietMs = 500;
  if (trim_source_ != 0) g_source_remove(trim_source_);
  trim_source_ = g_timeout_add(
      kQuietMs,
      +[](gpointer p) -> gboolean {
        auto* app = static_cast<App*>(p);
        app->trim_source_ = 0;
        app->tasks_.spawn([] { malloc_trim(0); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void App::post(Job job) const {
  post_to_main([alive = alive_watch_, job = std::move(job)] {
    if (alive.lock()) job();
  });
}

void App::request_exit(std::optional<int> status) {
  // The loop may never come to it: the program's deadline starts here.
  exit_asked(status.value_or(0));
  post([this, status] {
    ExitRequest request(status);
    if (exit_requested_) exit_requested_(*this, request);
    if (!request.prevented()) exit_now(status.value_or(0));
  });
}

void App::exit_now(int status) {
  exit_status_ = status;
  if (holding_) {
    holding_ = false;
    g_application_release(G_APPLICATION(gtk_app_.get()));
  }
  g_application_quit(G_APPLICATION(gtk_app_.get()));
}

void App::restart(std::string program) {
  post([this, program = std::move(program)] {
    restart_ = true;
    restart_program_ = program;
    // Taken while the application is still on the bus: once the loop has
    // ended it has left it and no longer answers for its connection.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_.get())))
      restart_bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    exit_now(0);
  });
}

void App::set_theme(std::optional<bool> dark) {
  run_on_main([this, dark] {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      // Every set reloads GTK's theme and restyles each window, even with the
      // same value; the page sets it as it starts, usually to what it is.
      const gboolean wanted = dark.value_or(ipc_->desktop_dark) ? TRUE : FALSE;
      gboolean current = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
      if (current != wanted) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
      }
    }
  });
}

int App::run(int argc, char** argv) {
  set_main_thread();
  argv_.clear();
  for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
  // The signals arrive through the loop as any other event, so they meet
  // the same exit handler as a closed window. They are received off the
  // loop (see exit_watch.h), which a stuck main thread cannot hold.
  const bool signals = terminate_signal_ != nullptr;
  if (signals) {
    if (auto watched = watch_terminate_signals(); !watched) {
      log().warn("terminating signals end the process at once: {}", watched.error().display());
    }
    receive_terminate_signals([this](int signal) {
      post([this, signal] { terminate_signal_(*this, signal); });
    });
  }
  const int status = g_application_run(G_APPLICATION(gtk_app_.get()), argc, argv);
  if (signals) receive_terminate_signals(nullptr);
  if (!started_) return status;  // a second launch: the first instance took over

  if (restart_) {
    // The new process must find the application's name free to become the
    // primary instance. Leaving the bus only sent the name's release on its
    // way; releasing it again and waiting for the answer means the bus has
    // handled both (it answers one connection's calls in order).
    if (restart_bus_) {
      util::GVariantRef released(g_dbus_connection_call_sync(
          restart_bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", g_application_get_application_id(G_APPLICATION(gtk_app_.get()))),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
      g_dbus_connection_close_sync(restart_bus_.get(), nullptr, nullptr);
      restart_bus_.reset();
    }
    std::vector<char*> args;
    std::string self = restart_program_.empty() ? "/proc/self/exe" : restart_program_;
    if (argv_.empty()) argv_.push_back(self);
    if (!restart_program_.empty()) argv_[0] = self;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    execv(self.c_str(), args.data());
    log().error("couldn't restart: {}", std::strerror(errno));
    return 1;
  }
  return exit_status_;
}

}  // namespace shell
