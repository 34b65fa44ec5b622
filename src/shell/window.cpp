// Windows: the GTK window and web view of each label, and the navigation
// policy that keeps a view on our own pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/internal.h"
#include "shell/shell.h"
#include "util/glib_ref.h"
#include "util/leak_check.h"
#include "util/log.h"

namespace shell {
namespace {

spdlog::logger& log() { return util::log<"quillmere::shell">(); }

bool is_our_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(bridge::kOrigin) + "/");
}

void open_externally(const char* uri) {
  GError* raw = nullptr;
  // GIO hands the address to the desktop's handler as one argument; no shell.
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &raw)) {
    util::GErrorPtr error(raw);
    log().warn("couldn't open link: {}", error ? error->message : "unknown error");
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

// Taskbar progress goes out as the Unity launcher signal; with nobody
// listening (or no session bus) it is simply lost.
void launcher_progress(GApplication* app, ProgressStatus status, std::optional<unsigned> percent) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus == nullptr) return;
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  const bool visible = status != ProgressStatus::None;
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  if (visible) {
    const double value = percent ? std::min(*percent, 100u) / 100.0 : 0.0;
    g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(value));
  }
  const std::string uri =
      fmt::format("application://{}.desktop", g_application_get_application_id(app));
  g_dbus_connection_emit_signal(bus, nullptr, "/com/quillmere/launcher",
                                "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
}

}  // namespace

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
  window_ = gtk_application_window_new(app.gtk_app_.get());
  gtk_window_set_title(GTK_WINDOW(window_), def.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), def.width, def.height);

  util::GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const char* allow[] = {bridge::kAllowPattern.data(), nullptr};
  using UserScript = util::GOwned<WebKitUserScript, webkit_user_script_unref>;
  UserScript page_script(webkit_user_script_new(
      std::string(bridge::kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  UserScript world_script(webkit_user_script_new_for_world(
      std::string(bridge::kWorldScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, std::string(bridge::kWorld).c_str(), allow,
      nullptr));
  webkit_user_content_manager_add_script(content.get(), page_script.get());
  webkit_user_content_manager_add_script(content.get(), world_script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content.get(), std::string(bridge::kHandler).c_str(), std::string(bridge::kWorld).c_str());
  g_signal_connect(content.get(), "script-message-with-reply-received::quillmere",
                   G_CALLBACK(Signals::message), this);

  {
    // WebKit keeps part of what it makes for a new view reachable only from
    // its JavaScript heap, which the leak checker does not scan. The view
    // itself still shows as a leak through the window that holds it.
    const util::LibraryOwnAllocations webkit_view_data;
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                         app.web_context_.get(), "user-content-manager",
                                         content.get(), nullptr));
  }
  content_ = content.get();  // kept alive by the view
  content.reset();
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
  // The page first: asking for it starts WebKit's web process, which then
  // comes up while the menu bar and the window are built and styled here.
  navigate(def.page);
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
  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Signals::destroy), this);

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

void Window::set_progress(ProgressStatus status, std::optional<unsigned> percent) {
  launcher_progress(G_APPLICATION(app_->gtk_app_.get()), status, percent);
}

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
  auto reply =
      std::make_shared<App::Reply>(raw_reply, jsc_value_get_context(value), app_->alive_watch_);
  // The bridge only exists in our own pages' top frame; a page that is not
  // ours (or a message without the expected form) gets a refusal, nothing run.
  if (!is_our_page(webkit_web_view_get_uri(view_)) || !jsc_value_is_string(value)) {
    reply->answer(std::unexpected<std::string>("IPC is not available to this page"));
    return;
  }
  util::GMem<gchar> text(jsc_value_to_string(value));
  auto message = read_message(text.get());
  if (!message) {
    reply->answer(std::unexpected(std::move(message.error())));
    return;
  }
  app_->handle_call(*this, std::move(message->cmd), std::move(message->args), text.get(),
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

}  // namespace shell
