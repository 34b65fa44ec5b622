// The desktop shell: a thin layer over GTK 3 and WebKitGTK 4.1.
//
// One `App` per process. Start-up code uses it in this order:
//
//   auto ctx = shell::context_thread(shell::Assets(shell::embedded::entries()));
//   shell::App app(*ctx);                        // application "com.quillmere"
//   app.on_second_instance([](shell::App& a, const shell::SecondLaunch&) {
//     if (auto* w = a.window("main")) { w->unminimize(); w->focus(); }
//   });
//   app.on_close_requested([](shell::App& a, shell::Window& w) { ... });
//   app.on_exit_requested([](shell::App& a, shell::ExitRequest& r) { ... });
//   app.add_command("tree_get", handler);               // runs on the task pool
//   app.add_command("set_app_theme", handler, shell::Run::Inline);  // main thread
//   app.on_ready([](shell::App& a) { ... setup ... });  // after configured windows exist
//   return app.run(argc, argv);                         // returns the exit status
//
// Threads: GTK is only touched on the main thread. Every method documented as
// "any thread" posts to it; the others must be called on the main thread
// (handlers registered here are called there, command bodies excepted).
//
// A task command's answer and its channel messages are posted to the main
// thread in the order the body produced them, so a page sees every message
// sent before the answer ahead of it.
//
// The exit handler sees every exit request: `request_exit`, and the one made
// when the last window is gone (no status). `restart` bypasses it.
//
// Pages talk to the shell through the IPC global `window.__QUILLMERE_IPC__`
// (see web/src/shell/). Calls are answered only for the main frame of a page
// served from quillmere://localhost/. Names starting with "plugin:" are the
// shell's own commands, checked against the context's permission table for
// the calling window's label; every other name is an application command.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "err/error.h"
#include "shell/context.h"
#include "shell/invocation.h"
#include "shell/menu.h"
#include "shell/tasks.h"
#include "shell/window.h"
#include "util/glib_ref.h"

// Opaque GTK/WebKit types; only the shell's sources see their headers.
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GDBusConnection GDBusConnection;

namespace shell {

struct SecondLaunch {
  std::vector<std::string> arguments;  // of the second launch, program name first
  std::string working_directory;
};

// An exit request as the exit handler sees it. Not preventing it ends the
// loop with `status` (0 when none).
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> status) : status_(status) {}
  std::optional<int> status() const { return status_; }
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> status_;
  bool prevented_ = false;
};

// The folder dialog's last answer. The page reads it as text, where bytes
// that are not UTF-8 read U+FFFD, so its bytes are kept for the command the
// page passes that text on to. Any thread.
class PickedFolder {
 public:
  void keep(std::string bytes);
  // The bytes of the last answer when `text` is that answer as the page
  // read it; none otherwise.
  std::optional<std::string> bytes_of(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> last_;  // (text, bytes)
};

class App {
 public:
  class Reply;  // the answer slot of one IPC call (shell-internal)

  // Builds the application around the context (identifier, windows, icon,
  // assets, permissions). `task_workers` 0: one per processor.
  explicit App(std::shared_ptr<const Context> context, std::size_t task_workers = 0);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return *context_; }

  // --- configuration, before run() ---
  void on_second_instance(std::function<void(App&, const SecondLaunch&)> callback);
  void on_ready(std::function<void(App&)> callback);
  void on_close_requested(std::function<CloseAction(App&, Window&)> callback);
  void on_exit_requested(std::function<void(App&, ExitRequest&)> callback);
  // Called on the main thread when the process receives SIGTERM (the
  // desktop's logout), SIGINT (a terminal's Ctrl+C) or SIGHUP (its terminal
  // went away) while the loop runs, or received one before it ran since
  // watch_terminate_signals() (exit_watch.h). Without a callback those
  // signals end the process as usual, unless something watches them.
  void on_terminate_signal(std::function<void(App&, int signal)> callback);
  void add_command(std::string name, CommandHandler handler, Run run = Run::Task,
                   Args args = Args::Merged);
  // The same for a command that writes its answer's JSON text itself.
  void add_text_command(std::string name, TextCommandHandler handler, Run run = Run::Task,
                        Args args = Args::Merged);
  // The menu bar of every window created from then on; set before run().
  void set_menu(Menu menu);
  // Called with the id of a chosen menu entry.
  void on_menu_event(std::function<void(App&, const std::string& id)> callback);

  // --- menu; any thread ---
  // Changes the text of the entry `id` in every window's menu bar.
  err::Status set_menu_text(const std::string& id, const std::string& text);

  // --- shared state by type; any thread ---
  // Stores `value` unless a value of the type is already stored (then the
  // new one is discarded). Answers whether it was stored.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)))
        .second;
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state(std::type_index(typeid(T))));
  }
  // The same lookup by run-time type, for callers that dispatch from a table.
  std::shared_ptr<void> state(std::type_index type) const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(type);
    return it == state_.end() ? nullptr : it->second;
  }

  // --- windows; main thread ---
  err::Result<Window*> create_window(const WindowDefinition& def);
  Window* window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // --- events; any thread ---
  void emit(std::string event, Json payload = nullptr);
  void emit_to(std::string label, std::string event, Json payload = nullptr);

  // --- exit and restart; any thread ---
  // Passes through the exit handler, which may hold it back; re-issue later.
  void request_exit(std::optional<int> status);
  // Ends the loop without asking the exit handler and starts the program
  // again with the same arguments once the loop is gone: `program` when
  // given (it takes the first argument's place), else this executable.
  void restart(std::string program = {});

  // The application-wide theme: dark, light, or (nothing) the desktop's choice.
  void set_theme(std::optional<bool> dark);

  // Any thread: the bytes of the folder the dialog last answered, when the
  // page's `text` is that answer.
  std::optional<std::string> picked_folder(std::string_view text) const {
    return picked_->bytes_of(text);
  }

  // Any thread: after work that freed many small blocks (a large answer, a
  // scan), hands the heap's free pages back once no such work has come for a
  // moment; each new call restarts the wait.
  void release_heap_when_quiet();

  // Runs the loop (once per App); answers the exit status. A second launch
  // hands its arguments to the running instance and answers 0 at once; with
  // no session bus there is no guard and the program just starts. The
  // calling thread becomes the main thread.
  int run(int argc = 0, char** argv = nullptr);

  // Per-user folders named after the identifier (may not exist yet); the web
  // views keep their storage in "webview" below them, or in memory when
  // either is unknown. They lie in util::user_data_dir() and
  // util::user_cache_dir(), always absolute; empty when there is none.
  std::string data_dir() const;
  std::string cache_dir() const;

  TaskPool& tasks() { return tasks_; }
  BlockingPool& blocking() { return blocking_; }
  WebKitWebContext* web_context() const { return web_context_.get(); }
  GtkApplication* gtk_application() const { return gtk_app_.get(); }

 private:
  friend class Window;
  friend class Channel;
  friend class Invocation;
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;  // page callback id
  };
  struct Command {
    CommandHandler handler;  // empty for a text command
    Run run;
    Args args;
    TextCommandHandler text;  // empty for a document command
  };
  struct Ipc;
  struct MenuBar;  // the rendered menu (shell-internal)

  // Posts to the main thread; the job is dropped when this App is gone by then.
  void post(Job job) const;
  void startup();
  void ready();
  void deliver(const std::string& label, std::string event, const Json& payload);
  // `text` is the message as the page sent it, read again for strict commands.
  void handle_call(Window& window, std::string name, Json args, std::string_view text,
                   std::shared_ptr<Reply> reply);
  Answer run_plugin(Window& window, const std::string& name, const Json& args,
                    const std::shared_ptr<Reply>& reply, bool& deferred);
  void window_destroyed(Window& window);
  void trim_heap_when_quiet();  // main thread; see release_heap_when_quiet
  void page_reloaded(const std::string& label);
  void exit_now(int status);
  void register_plugins();
  // One per group of shell commands.
  void register_event_plugins();
  void register_window_plugins();
  void register_app_plugins();
  void register_clipboard_plugins();
  void register_dialog_plugins();
  void register_menu_plugins();
  void render_menu();
  // A new menu bar widget for a window, or null when there is no menu.
  GtkWidget* new_menu_bar() const;

  std::shared_ptr<const Context> context_;
  util::GRef<GtkApplication> gtk_app_;
  util::GRef<WebKitWebContext> web_context_;  // null until the application started
  guint trim_source_ = 0;  // the pending trim's timer, main thread only
  bool started_ = false;
  bool holding_ = false;
  int exit_status_ = 0;
  std::atomic<bool> restart_{false};
  std::string restart_program_;  // main thread only
  util::GRef<GDBusConnection> restart_bus_;  // held from a restart's request; main thread only
  std::vector<std::string> argv_;

  std::function<void(App&, const SecondLaunch&)> second_instance_;
  std::function<void(App&)> ready_;
  std::function<CloseAction(App&, Window&)> close_requested_;
  std::function<void(App&, ExitRequest&)> exit_requested_;
  std::function<void(App&, const std::string&)> menu_event_;
  std::function<void(App&, int)> terminate_signal_;
  std::map<std::string, Command, std::less<>> commands_;
  using PluginHandler =
      std::function<Answer(Window&, const Json&, const std::shared_ptr<Reply>&, bool&)>;
  std::map<std::string, PluginHandler, std::less<>> plugins_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  // Shared with each open dialog, which may answer after the App is gone.
  std::shared_ptr<PickedFolder> picked_ = std::make_shared<PickedFolder>();

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;  // by label
  std::uint64_t next_listener_ = 1;
  std::unique_ptr<Ipc> ipc_;
  std::unique_ptr<MenuBar> menu_bar_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);  // reset first in ~App
  // What other threads copy: set once here, so reading it never races with
  // the reset of alive_ in ~App.
  const std::weak_ptr<const bool> alive_watch_ = alive_;

  TaskPool tasks_;
  BlockingPool blocking_;
};

}  // namespace shell
