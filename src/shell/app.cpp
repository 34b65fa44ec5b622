#include <glib-unix.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/internal.h"
#include "shell/shell.h"
#include "util/log.h"
#include "util/glib_ref.h"
#include "util/panic.h"
#include "util/strict_json.h"
#include "util/thread.h"

namespace shell {
namespace {

spdlog::logger& log() { return util::log<"quillmere::shell">(); }

bool is_our_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(bridge::kOrigin) + "/");
}

std::string callback_script(std::uint64_t id, const Json& payload) {
  return fmt::format("window.__QUILLMERE_IPC__&&window.__QUILLMERE_IPC__.runCallback({},{});", id,
                     payload.dump(-1, ' ', true, Json::error_handler_t::replace));
}

// Serves the embedded assets; anything that is not a key answers 404.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> body;
  std::string path;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && std::strcmp(host, "localhost") == 0) {
      path = g_uri_get_path(parsed);
      body = app->context().assets.get(path);
    }
    g_uri_unref(parsed);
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

void open_externally(const char* uri) {
  GError* error = nullptr;
  // GIO hands the address to the desktop's handler as one argument; no shell.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    log().warn("couldn't open link: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

bool is_external_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: default handling
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_our_page(uri) || target == "about:blank" || target == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) ==
                        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (link && is_external_link(target)) open_externally(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reply: the answer slot of one IPC call. Created and destroyed on the main
// thread; a reply dropped without an answer rejects the call.

App::Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

App::Reply::~Reply() {
  if (!answered_) answer(std::unexpected<std::string>("the call was dropped"));
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

std::string envelope_text(Answer a) {
  // Ordered, so an answer's fields reach the page in the order it built them.
  nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
  if (a) envelope["ok"] = std::move(*a);
  else envelope["err"] = std::move(a.error());
  return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The envelope of an answer, or none when it could not be written (memory
// ran out on a huge answer): the call is then answered as a panic of the
// command instead of being left unanswered.
std::optional<std::string> serialised(const std::string& command, Answer answer) noexcept {
  try {
    return envelope_text(std::move(answer));
  } catch (const std::exception& e) {
    log().error("command {} panicked: its answer could not be written: {}", command, e.what());
  } catch (...) {
    log().error("command {} panicked: its answer could not be written", command);
  }
  return std::nullopt;
}

void answer_envelope(App::Reply& reply, const std::string& command,
                     const std::optional<std::string>& text) {
  if (text)
    reply.answer_text(*text);
  else
    reply.answer(std::unexpected<std::string>(fmt::format("command {} panicked", command)));
}

}  // namespace

void App::Reply::answer(const Answer& a) {
  if (answered_) return;
  answer_text(envelope_text(a));
}

void App::Reply::answer_text(const std::string& envelope) {
  if (answered_) return;
  answered_ = true;
  util::GRef<JSCValue> value(jsc_value_new_string(context_, envelope.c_str()));
  webkit_script_message_reply_return_value(reply_, value.get());
}

// ---------------------------------------------------------------------------
// Window

struct Window::Signals {
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<Window*>(data)->receive(value, reply);
    return TRUE;
  }
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<Window*>(data)->close_requested() ? FALSE : TRUE;
  }
  static void destroy(GtkWidget*, gpointer data) { static_cast<Window*>(data)->destroyed(); }
  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->committed();
  }
};

Window::Window(App& app, const WindowDefinition& def) : app_(&app), label_(def.label) {
  window_ = gtk_application_window_new(app.gtk_app_);
  gtk_window_set_title(GTK_WINDOW(window_), def.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), def.width, def.height);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {bridge::kAllowPattern.data(), nullptr};
  WebKitUserScript* page_script = webkit_user_script_new(
      std::string(bridge::kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* world_script = webkit_user_script_new_for_world(
      std::string(bridge::kWorldScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, std::string(bridge::kWorld).c_str(), allow,
      nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_content_manager_add_script(content, world_script);
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(world_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(bridge::kHandler).c_str(), std::string(bridge::kWorld).c_str());
  g_signal_connect(content, "script-message-with-reply-received::quillmere",
                   G_CALLBACK(Signals::message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context_,
                                       "user-content-manager", content, nullptr));
  g_object_unref(content);
  content_ = content;  // kept alive by the view
  if (def.min_width > 0 || def.min_height > 0) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), def.min_width, def.min_height);
  }
  if (GtkWidget* bar = app.new_menu_bar()) {
    // The menu bar sits above the page; the sizes given are the page's, so
    // the window grows by the bar's height.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(bar);
    gtk_widget_show(box);
    int bar_height = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_set_default_size(GTK_WINDOW(window_), def.width, def.height + bar_height);
    add_edit_action();
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);

  navigate(def.page);
  gtk_widget_show(GTK_WIDGET(view_));
  if (def.visible) gtk_window_present(GTK_WINDOW(window_));
}

Window::~Window() {
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (!destroying_) gtk_widget_destroy(window_);
}

void Window::show() { gtk_widget_show(window_); }
void Window::hide() { gtk_widget_hide(window_); }
void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
void Window::focus() {
  // Presenting would also show a hidden window; focusing must not.
  if (gtk_widget_get_visible(window_)) gtk_window_present(GTK_WINDOW(window_));
}
bool Window::is_focused() const { return gtk_window_is_active(GTK_WINDOW(window_)); }
bool Window::is_visible() const { return gtk_widget_get_visible(window_); }
void Window::set_title(const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}
std::string Window::title() const {
  const char* t = gtk_window_get_title(GTK_WINDOW(window_));
  return t ? t : "";
}
std::pair<int, int> Window::inner_size() const {
  return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
          gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
}
void Window::close() { gtk_window_close(GTK_WINDOW(window_)); }

void Window::navigate(const std::string& page) {
  std::string uri = std::string(bridge::kOrigin) + "/" +
                    (page.starts_with('/') ? page.substr(1) : page);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::receive(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<App::Reply>(raw_reply, jsc_value_get_context(value));
  // The bridge only exists in our own pages' top frame; a page that is not
  // ours (or a message without the expected form) gets a refusal, nothing run.
  if (!is_our_page(webkit_web_view_get_uri(view_)) || !jsc_value_is_string(value)) {
    reply->answer(std::unexpected<std::string>("IPC is not available to this page"));
    return;
  }
  util::GMem<gchar> text(jsc_value_to_string(value));
  Json message = Json::parse(text.get(), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->answer(std::unexpected<std::string>("malformed IPC message"));
    return;
  }
  Json args = message.value("args", Json::object());
  app_->handle_call(*this, message["cmd"].get<std::string>(), std::move(args), text.get(),
                    std::move(reply));
}

bool Window::close_requested() {
  if (app_->close_requested_ && app_->close_requested_(*app_, *this) == CloseAction::Keep) {
    return false;
  }
  return true;
}

void Window::destroyed() {
  destroying_ = true;
  app_->window_destroyed(*this);  // deletes this
}

void Window::committed() { app_->page_reloaded(label_); }

// ---------------------------------------------------------------------------
// App

App::App(std::shared_ptr<const Context> context, std::size_t task_workers)
    : context_(std::move(context)), ipc_(std::make_unique<Ipc>()), tasks_(task_workers) {
  gtk_app_ = gtk_application_new(context_->identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect_swapped(gtk_app_, "startup", G_CALLBACK(+[](App* self) { self->startup(); }),
                           this);
  g_signal_connect(
      gtk_app_, "command-line",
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
  // Posted jobs are dropped from here on; running command bodies finish
  // while the main loop keeps turning for any that wait on it.
  alive_.reset();
  // One turn per call: a page can keep the loop busy forever.
  auto pump = [] { g_main_context_iteration(nullptr, FALSE); };
  // A body blocked for long (an administrator prompt, a measurement) gets a
  // moment, then is left to the process's end rather than holding the exit.
  constexpr std::chrono::milliseconds kBodyGrace{1000};
  tasks_.stop(pump, kBodyGrace);
  blocking_.stop(pump, kBodyGrace);
  windows_.clear();
  if (web_context_ != nullptr) g_object_unref(web_context_);
  g_object_unref(gtk_app_);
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
  commands_[std::move(name)] = Command{std::move(handler), run, args};
}

std::string App::data_dir() const {
  util::GMem<gchar> path(
      g_build_filename(g_get_user_data_dir(), context_->identifier.c_str(), nullptr));
  return path.get();
}

std::string App::cache_dir() const {
  util::GMem<gchar> path(
      g_build_filename(g_get_user_cache_dir(), context_->identifier.c_str(), nullptr));
  return path.get();
}

void App::startup() {
  const std::string data = data_dir() + "/webview";
  const std::string cache = cache_dir() + "/webview";
  util::GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  web_context_ = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_register_uri_scheme(web_context_, "quillmere", serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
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
  g_application_hold(G_APPLICATION(gtk_app_));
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

void App::post(Job job) const {
  post_to_main([alive = alive_watch_, job = std::move(job)] {
    if (alive.lock()) job();
  });
}

void App::emit(std::string event, Json payload) {
  post([this, event = std::move(event), payload = std::move(payload)] {
    for (const auto& [label, _] : windows_) deliver(label, event, payload);
  });
}

void App::emit_to(std::string label, std::string event, Json payload) {
  post([this, label = std::move(label), event = std::move(event),
                payload = std::move(payload)] { deliver(label, event, payload); });
}

void App::deliver(const std::string& label, std::string event, const Json& payload) {
  Window* w = window(label);
  auto it = listeners_.find(label);
  if (w == nullptr || it == listeners_.end()) return;
  for (const auto& l : it->second) {
    if (l.event != event) continue;
    w->eval(callback_script(l.handler, Json{{"event", event}, {"id", l.id}, {"payload", payload}}));
  }
}

void App::handle_call(Window& window, std::string name, Json args, std::string_view text,
                      std::shared_ptr<Reply> reply) {
  if (name.starts_with("plugin:")) {
    if (!context_->permissions.allows(name, window.label())) {
      reply->answer(std::unexpected<std::string>(
          fmt::format("{} not allowed on window \"{}\"", name, window.label())));
      return;
    }
    auto it = plugins_.find(name);
    if (it == plugins_.end()) {
      reply->answer(std::unexpected<std::string>(fmt::format("Command {} not found", name)));
      return;
    }
    bool deferred = false;
    Answer answer = std::unexpected<std::string>("the command failed");
    try {
      answer = it->second(window, args, reply, deferred);
    } catch (const std::exception& e) {
      log().error("shell command {} failed: {}", name, e.what());
      answer = std::unexpected<std::string>(fmt::format("command {} failed: {}", name, e.what()));
      deferred = false;
    }
    if (!deferred) reply->answer(answer);
    return;
  }

  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply->answer(std::unexpected<std::string>(fmt::format("Command {} not found", name)));
    return;
  }
  if (it->second.args == Args::Strict) {
    if (auto refusal = strict_args_refusal(name, text)) {
      reply->answer(std::unexpected<std::string>(std::move(*refusal)));
      return;
    }
  }
  auto call = std::make_shared<Invocation>(*this, window.label(), name, std::move(args));
  auto run = [handler = it->second.handler, call]() -> Answer {
    std::optional<Answer> answer;
    if (util::run_guarded("command " + call->command(), [&] { answer = handler(*call); }))
      return std::move(*answer);
    return std::unexpected<std::string>(fmt::format("command {} panicked", call->command()));
  };
  if (it->second.run == Run::Inline) {
    answer_envelope(*reply, name, serialised(name, run()));
    return;
  }
  // The reply object moves to the worker and back, so its last reference
  // is always dropped on the main thread.
  Job job = [run = std::move(run), reply = std::move(reply), name]() mutable {
    // Serialised here, so a large answer (the scan tree) costs the main
    // thread only the hand-over of its text.
    std::optional<std::string> text = serialised(name, run());
    post_to_main([reply = std::move(reply), text = std::move(text), name = std::move(name)] {
      answer_envelope(*reply, name, text);
    });
  };
  if (it->second.run == Run::Blocking)
    blocking_.spawn(std::move(job));
  else
    tasks_.spawn(std::move(job));
}

std::optional<std::string> strict_args_refusal(std::string_view command,
                                               std::string_view message_text) {
  auto tree = util::parse_strict(message_text);
  if (tree) return std::nullopt;
  const util::StrictJsonError& fault = tree.error();
  if (fault.path.empty() || fault.path.front() != "args") return "malformed IPC message";
  // A repeated argument names itself; a fault deeper in names the argument
  // that holds it.
  const std::string& key = fault.path.size() > 1 ? fault.path[1] : fault.duplicate;
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, fault.message);
}

std::expected<Channel, std::string> Invocation::channel(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || !it->is_object() || !it->contains("__channel") ||
      !(*it)["__channel"].is_number_unsigned()) {
    return std::unexpected<std::string>(
        fmt::format("command {} missing channel argument {}", command_, key));
  }
  return Channel(app_, app_->alive_watch_, label_, (*it)["__channel"].get<std::uint64_t>());
}

void Channel::send(Json message) const {
  post_to_main([alive = alive_, app = app_, label = label_, id = id_,
                message = std::move(message)] {
    if (!alive.lock()) return;
    if (Window* w = app->window(label)) w->eval(callback_script(id, message));
  });
}

void App::request_exit(std::optional<int> status) {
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
    g_application_release(G_APPLICATION(gtk_app_));
  }
  g_application_quit(G_APPLICATION(gtk_app_));
}

void App::restart(std::string program) {
  post([this, program = std::move(program)] {
    restart_ = true;
    restart_program_ = program;
    exit_now(0);
  });
}

void App::set_theme(std::optional<bool> dark) {
  run_on_main([this, dark] {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, "gtk-application-prefer-dark-theme",
                   dark.value_or(ipc_->desktop_dark) ? TRUE : FALSE, nullptr);
    }
  });
}

int App::run(int argc, char** argv) {
  set_main_thread();
  argv_.clear();
  for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
  // The signals arrive through the loop as any other event, so they meet
  // the same exit handler as a closed window; the sources go with the loop.
  struct SignalSource {
    App* app;
    int signal;
  };
  std::vector<std::unique_ptr<SignalSource>> signal_data;
  std::vector<guint> signal_sources;
  if (terminate_signal_) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      auto data = std::make_unique<SignalSource>(SignalSource{this, signal});
      signal_sources.push_back(g_unix_signal_add(
          signal,
          +[](gpointer p) -> gboolean {
            auto* source = static_cast<SignalSource*>(p);
            source->app->terminate_signal_(*source->app, source->signal);
            return G_SOURCE_CONTINUE;
          },
          data.get()));
      signal_data.push_back(std::move(data));
    }
  }
  const int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
  for (guint id : signal_sources) g_source_remove(id);
  if (!started_) return status;  // a second launch: the first instance took over

  if (restart_) {
    // Leave the bus first so the new process becomes the primary instance.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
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
