/*
 * Maps the front end's command names to bodies that decode their JSON arguments and shared state
 * through Call, run them against the api, updates, settings, analytics and notification modules,
 * and answer with a JSON value or a refusal text. The Router constructor builds the table of name,
 * run mode, body and argument mode. Router::call finds a command by name, bounds the nesting depth
 * of its arguments, and runs it on the calling thread. install_router copies each entry into the
 * App and gives every invocation its own ShellHost. Most bodies decode all their inputs first and
 * refuse with the first failure before they have any effect.
 */
#include "lib/router.h"

#include <glib.h>

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "access/access.h"
#include "analytics/analytics.h"
#include "analytics/event.h"
#include "api/api.h"
#include "updates/updates.h"
#include "item_actions/item_actions.h"
#include "notification_permission/notification_permission.h"
#include "settings/settings.h"
#include "api/trash_commands.h"
#include "util/glib_ref.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The success answer of a command that returns no value is a JSON null.
Answer null_answer() { return ordered_json(nullptr); }

// A refusal is the unexpected branch of Answer and carries the text the page receives.
Answer refuse(std::string text) { return std::unexpected(std::move(text)); }

// The first refusal among already decoded inputs, in the order given (the
// body's parameter order); decoding has no side effects, so decoding them
// all first changes nothing but the work done.
template <typename... Decoded>
std::optional<std::string> first_error(const Decoded&... decoded) {
  // The comma fold runs left to right, and once `error` is set the later inputs are skipped. So if
  // both the analytics state and "event" fail, the refusal names the state.
  std::optional<std::string> error;
  ((error || decoded.has_value() ? void() : void(error = decoded.error())), ...);
  return error;
}

// dark: a text that is "dark" once lower-cased; light: any other text;
// none: no choice, follow the desktop.
std::optional<bool> theme_choice(const std::optional<std::string>& theme) {
  // An absent or null theme means no choice, so the desktop's theme is followed.
  if (!theme) return std::nullopt;
  // No text of more than four characters lower-cases to "dark".
  if (theme->size() > 4 * 4) return false;
  // An embedded NUL or invalid UTF-8 counts as light. g_utf8_strdown needs valid UTF-8, and the
  // comparison below stops at the first NUL.
  if (theme->find('\0') != std::string::npos ||
      !g_utf8_validate(theme->data(), static_cast<gssize>(theme->size()), nullptr)) {
    return false;
  }
  // GMem frees the g_utf8_strdown copy when this scope ends. For example, "DARK" becomes "dark"
  // and gives true, while "Dark " gives false.
  util::GMem<gchar> lower(g_utf8_strdown(theme->data(), static_cast<gssize>(theme->size())));
  return std::string_view(lower.get()) == "dark";
}

// A theme of the wrong JSON type is refused before the host's theme changes.
Answer set_app_theme(const Call& call) {
  auto theme = call.optional<std::string>("theme");
  if (!theme) return refuse(std::move(theme.error()));
  call.host().set_theme(theme_choice(*theme));
  return null_answer();
}

// "rid" is decoded only so that a malformed or missing value is refused.
Answer style_delete_menu(const Call& call) {
  // Names a native context menu of the calling web view; there is nothing
  // to style here once it decoded.
  auto rid = call.required<std::uint32_t>("rid");
  if (!rid) return refuse(std::move(rid.error()));
  return null_answer();
}

// The answer is a bare JSON boolean.
Answer is_sandboxed(const Call&) { return ordered_json(file_access::is_sandboxed()); }

Answer granted(const Call&) {
  // Desktop notifications need no permission here.
  return ordered_json(notification_permission::Permission::Granted);
}

// Shared state and the argument are fetched in that order, as the bodies
// of the other commands do.
Answer analytics_track(const Call& call) {
  // The state and the argument are both fetched before either can refuse. Only then is the event
  // read, and a read error is shortened for display in the refusal.
  auto analytics = call.state<analytics::Analytics>("analytics");
  auto value = call.required<json>("event");
  if (auto refusal = first_error(analytics, value)) return refuse(std::move(*refusal));
  auto event = analytics::event::read_event(*value);
  if (!event) {
    return refuse(api::args::invalid_value(call.command(), "event",
                                           util::shorten_for_display(event.error().message)));
  }
  (*analytics)->track(std::move(*event));
  return null_answer();
}

Answer analytics_status(const Call& call) {
  auto analytics = call.state<analytics::Analytics>("analytics");
  if (!analytics) return refuse(std::move(analytics.error()));
  const analytics::Status status = (*analytics)->status();
  // ordered_json keeps insertion order, so "enabled" always comes before "configured".
  return ordered_json{{"enabled", status.enabled}, {"configured", status.configured}};
}

Answer analytics_set_enabled(const Call& call) {
  auto analytics = call.state<analytics::Analytics>("analytics");
  auto enabled = call.required<bool>("enabled");
  if (auto refusal = first_error(analytics, enabled)) return refuse(std::move(*refusal));
  // The cause (a file error, or no analytics at all) stays here.
  if (auto saved = analytics::analytics_set_enabled(**analytics, *enabled); !saved) {
    return refuse(saved.error().display());
  }
  return null_answer();
}

// Maps a facade status to a null answer on success, or to a refusal carrying its text.
Answer text_status(const api::TextStatus& status) {
  if (!status) return refuse(status.error());
  return null_answer();
}

// The item commands: the facade, then the one text argument, decoded in
// that order.
template <typename F>
Answer with_facade_and_text(const Call& call, std::string_view key, std::size_t max_bytes,
                            F&& body) {
  // max_bytes caps the text's length. The body's answer is passed on unchanged, so each lambda
  // decides its own answer shape.
  auto facade = call.state<api::Api>("api");
  auto text = call.text(key, max_bytes);
  if (auto refusal = first_error(facade, text)) return refuse(std::move(*refusal));
  return body(**facade, *text);
}

// A scan of the folder the page names: the folder dialog's answer, passed
// on, is the folder it answered, bytes and all.
Answer tree_initialize(const Call& call) {
  return with_facade_and_text(call, "path", api::args::kMaxPathBytes,
                              [&](api::Api& facade, const std::string& path) {
    // picked_folder gives the dialog's exact bytes only when `path` equals its answer as the page
    // read it; otherwise it gives none.
    return text_status(facade.tree_initialize(path, call.host().picked_folder(path)));
  });
}

Answer open_path(const Call& call) {
  return with_facade_and_text(call, "path", api::args::kMaxPathBytes,
                              [](const api::Api& facade, const std::string& path) {
    return text_status(facade.open_path(path));
  });
}

Answer item_actions_body(const Call& call) {
  return with_facade_and_text(call, "path", api::args::kMaxPathBytes,
                              [](const api::Api& facade, const std::string& path) -> Answer {
                                // A failure to find actions for the path becomes a refusal; a
                                // success is serialised as the answer.
                                auto found = facade.item_actions(path);
                                if (!found) return refuse(std::move(found.error()));
                                return ordered_json(*found);
                              });
}

Answer open_managed(const Call& call) {
  return with_facade_and_text(call, "path", api::args::kMaxPathBytes,
                              [](const api::Api& facade, const std::string& path) {
    return text_status(facade.open_managed(path));
  });
}

Answer open_remover(const Call& call) {
  return with_facade_and_text(call, "app", api::args::kMaxLabelBytes,
                              [](const api::Api& facade, const std::string& app) {
    return text_status(facade.open_remover(app));
  });
}

Answer preview_path(const Call& call) {
  return with_facade_and_text(call, "path", api::args::kMaxPathBytes,
                              [](const api::Api& facade, const std::string& path) {
    // The builder is held in `current` for the whole preview call, and only its raw pointer is
    // passed on.
    const auto current = facade.current_builder();
    return text_status(item_actions::preview(facade.timed_file_system(), current.get(), path));
  });
}

// The page's arguments are decoded before the application handle, which a
// running program always has.
Answer update_settings_menu(const Call& call) {
  // updatesTitle may be absent. The two other titles are required, and all three share the label
  // size limit.
  auto title = call.text("title", api::args::kMaxLabelBytes);
  auto menu_title = call.text("menuTitle", api::args::kMaxLabelBytes);
  auto updates_title = call.optional_text("updatesTitle", api::args::kMaxLabelBytes);
  auto app = call.app();
  if (auto refusal = first_error(title, menu_title, updates_title, app)) {
    return refuse(std::move(*refusal));
  }
  if (auto done = settings::update_settings_menu(**app, *title, *menu_title, *updates_title);
      !done) {
    return refuse(std::move(done.error()));
  }
  return null_answer();
}

Answer open_settings(const Call& call) {
  auto app = call.app();
  if (!app) return refuse(std::move(app.error()));
  if (auto shown = settings::open_settings(**app); !shown) return refuse(std::move(shown.error()));
  return null_answer();
}

Answer send_scan_notification(const Call& call) {
  auto title = call.text("title", api::args::kMaxLabelBytes);
  auto body = call.text("body", api::args::kMaxLabelBytes);
  auto app = call.app();
  if (auto refusal = first_error(title, body, app)) return refuse(std::move(*refusal));
  // The application's product name from its package context is passed with the page's title and
  // body.
  if (auto sent = notification_permission::send_scan_notification(
          (*app)->context().package.product_name, *title, *body);
      !sent) {
    return refuse(std::move(sent.error()));
  }
  return null_answer();
}

// The bodies of the api module, fed the state their signatures ask for.
Body facade(api::commands::FacadeBody body) {
  // The body gets the shared facade and the whole argument document, and decodes the arguments
  // itself.
  return [body](const Call& call) -> Answer {
    auto facade = call.state<api::Api>("api");
    if (!facade) return refuse(std::move(facade.error()));
    return body(*facade, call.args());
  };
}

// A command answered with the text its body writes; callers of the table
// that want a value get that text read back.
Command text_command(std::string name, shell::Run run, api::commands::FacadeTextBody body) {
  // A text command has two forms of one body. The installed program registers `text` and answers
  // with the written text. Router::call runs `document`, which parses that text back into a JSON
  // value.
  TextBody text = [body](const Call& call) -> shell::TextAnswer {
    auto facade = call.state<api::Api>("api");
    if (!facade) return std::unexpected(std::move(facade.error()));
    return body(*facade, call.args());
  };
  Body document = [text](const Call& call) -> Answer {
    auto written = text(call);
    if (!written) return refuse(std::move(written.error()));
    return ordered_json::parse(*written);
  };
  // Text commands always use the Merged argument mode.
  return Command{std::move(name), run, std::move(document), shell::Args::Merged, std::move(text)};
}

Body application(api::commands::ApplicationBody body) {
  // The body gets a handle built from this call's host and the raw arguments.
  return [body](const Call& call) -> Answer { return body(call.application(), call.args()); };
}

Body stateless(api::commands::StatelessBody body) {
  // The body sees only the arguments; no state is fetched.
  return [body](const Call& call) -> Answer { return body(call.args()); };
}

// The update commands over the stored update state.
Answer update_check(const Call& call) {
  auto state = call.state<updates::Updates>("updates");
  auto manual = call.required<bool>("manual");
  if (auto error = first_error(state, manual)) return refuse(std::move(*error));
  // The check gets the data folder, the stored update state, and whether the user asked for it.
  auto check = updates::update_check(call.host().app_data_dir(), **state, *manual);
  if (!check) return refuse(std::move(check.error()));
  return check->to_json();
}

Answer update_download(const Call& call) {
  auto state = call.state<updates::Updates>("updates");
  // Each progress report is sent on the page's channel as JSON, in order, while this call blocks
  // until the download ends.
  auto channel = call.channel("onProgress");
  if (auto error = first_error(state, channel)) return refuse(std::move(*error));
  auto done = updates::update_download(**state, [&](const updates::Progress& progress) {
    (*channel)(progress.to_json());
  });
  if (!done) return refuse(std::move(done.error()));
  return null_answer();
}

Answer update_dismiss(const Call& call) {
  // The version is decoded before the state here, so a bad version is refused even when no update
  // state was stored.
  auto version = call.text("version", updates::kMaxVersionBytes);
  // Needed as by every update command, though a dismissal changes the file only.
  auto state = call.state<updates::Updates>("updates");
  if (auto error = first_error(version, state)) return refuse(std::move(*error));
  updates::update_dismiss(call.host().app_data_dir(), *version);
  return null_answer();
}

Answer update_restart(const Call& call) {
  auto state = call.state<updates::Updates>("updates");
  if (!state) return refuse(std::move(state.error()));
  // A failed restart request is refused; on success the answer is null.
  if (auto asked = updates::update_restart(**state); !asked) return refuse(std::move(asked.error()));
  // The loop ends after this answer and the program starts again.
  return null_answer();
}

// Short names for the run modes, used to keep the table readable.
constexpr shell::Run Task = shell::Run::Task;
constexpr shell::Run Inline = shell::Run::Inline;
constexpr shell::Run Blocking = shell::Run::Blocking;

}  // namespace

// A missing key, or arguments that are not an object, is refused as a missing key. A present value
// that the host cannot turn into a channel is refused as "expected a channel".
std::expected<ChannelSender, std::string> Call::channel(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) {
    return std::unexpected(api::args::missing_key(command_, key));
  }
  if (auto sender = host_.channel(key)) return std::move(*sender);
  return std::unexpected(api::args::invalid_value(command_, key, "expected a channel"));
}

api::commands::Application Call::application() const {
  // The data folder is read once, now, and captured. The returned callable then always yields that
  // path and never fails.
  return api::commands::Application{
      [dir = host_.app_data_dir()]() -> std::expected<std::string, std::string> { return dir; }};
}

// The host gives null outside a running application, and this becomes a refusal naming the
// command.
std::expected<shell::App*, std::string> Call::app() const {
  if (shell::App* app = host_.application()) return app;
  return std::unexpected(
      fmt::format("command {} needs the application, which is not running", command_));
}

std::string Call::missing_state(std::string_view argument) const {
  return fmt::format("command {} needs state `{}`, which was never stored", command_, argument);
}

// Each entry holds a name, a run mode and a body, plus an argument mode that defaults to Merged.
// text_command entries also carry a text body. Table order is the registration order in
// install_router.
Router::Router() {
  commands_ = {
      // Waits on the disk and the AI service; a key given twice in the
      // request is refused, not merged.
      {"ai_insights", Blocking, facade(api::commands::ai_insights), shell::Args::Strict},
      {"ai_exclusions", Task, facade(api::commands::ai_exclusions)},
      {"ai_set_excluded", Task, facade(api::commands::ai_set_excluded)},
      {"ai_clear_cache", Task, facade(api::commands::ai_clear_cache)},
      {"request_review", Task, [](const Call&) { return null_answer(); }},
      {"style_delete_menu", Task, style_delete_menu},
      {"tree_initialize", Task, tree_initialize},
      text_command("tree_get", Task, api::commands::tree_get_text),
      {"scan_progress_bytes", Task, facade(api::commands::scan_progress_bytes)},
      {"tree_rescan_subtree", Task, facade(api::commands::tree_rescan_subtree)},
      {"tree_unreadable", Task, facade(api::commands::tree_unreadable)},
      {"is_sandboxed", Task, is_sandboxed},
      {"volumes_list", Task, facade(api::commands::volumes_list)},
      {"saved_access_save", Task, application(api::commands::saved_access_save)},
      {"saved_access_restore", Task, application(api::commands::saved_access_restore)},
      {"request_full_disk_access", Task, application(api::commands::request_full_disk_access)},
      {"measure_admin_only", Task, facade(api::commands::measure_admin_only)},
      {"open_path", Task, open_path},
      {"item_actions", Task, item_actions_body},
      {"open_managed", Task, open_managed},
      {"open_remover", Task, open_remover},
      {"trash_summary", Task, facade(api::commands::trash_summary)},
      {"time_machine_snapshots", Task, stateless(api::commands::time_machine_snapshots)},
      {"thin_time_machine_snapshots", Task, facade(api::commands::thin_time_machine_snapshots)},
      {"storage_refresh", Task, facade(api::commands::storage_refresh)},
      {"preview_path", Task, preview_path},
      {"trash_check", Task, facade(api::commands::trash_check)},
      {"trash_items", Task, facade(api::commands::trash_items)},
      {"set_app_theme", Inline, set_app_theme},
      {"update_restart", Inline, update_restart},
      // A download holds the update lock for minutes; a check waits for it.
      {"update_download", Blocking, update_download},
      {"update_dismiss", Task, update_dismiss},
      {"update_check", Blocking, update_check},
      {"update_settings_menu", Task, update_settings_menu},
      {"open_settings", Task, open_settings},
      {"analytics_set_enabled", Task, analytics_set_enabled},
      {"analytics_status", Task, analytics_status},
      {"send_scan_notification", Task, send_scan_notification},
      {"open_notification_settings", Task,
       [](const Call&) { return refuse("unsupported"); }},
      {"request_notification_permission", Task, granted},
      {"notification_permission", Task, granted},
      {"analytics_track", Task, analytics_track},
  };
}

// This is a linear scan with an exact byte comparison. If two entries shared a name, the first
// would win.
const Command* Router::find(std::string_view name) const {
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// An unknown name gives none, which the caller can tell apart from a refusal.
std::optional<Answer> Router::call(std::string_view name, const json& args, Host& host) const {
  const Command* command = find(name);
  if (command == nullptr) return std::nullopt;
  // The shell bounds a page's message while parsing it; arguments built
  // elsewhere get the same bound before a body copies them (the message
  // around them is one level).
  if (util::nesting_exceeds(args, shell::kMaxMessageDepth - 1))
    return refuse(std::string(shell::kMessageTooDeep));
  // Call keeps references to the arguments, the host and the command's stored name, so all of them
  // must outlive the body's run.
  return command->body(Call(command->name, args, host));
}

namespace {

// The host of one call in the running program.
class ShellHost final : public Host {
 public:
  // Holds a reference to the invocation, so a ShellHost is only valid inside that invocation's
  // handler. That is where install_router creates it.
  explicit ShellHost(const shell::Invocation& call) : call_(call) {}

  std::shared_ptr<void> state(std::type_index type) const override {
    return call_.app().state(type);
  }
  std::string app_data_dir() const override { return call_.app().data_dir(); }
  void set_theme(std::optional<bool> dark) override { call_.app().set_theme(dark); }
  shell::App* application() const override { return &call_.app(); }
  std::optional<std::string> picked_folder(std::string_view text) const override {
    return call_.app().picked_folder(text);
  }
  std::optional<ChannelSender> channel(std::string_view key) const override {
    auto channel = call_.channel(key);
    if (!channel) return std::nullopt;
    // The shell channel is copied into the sender, so each message sent goes through that copy.
    return [channel = *channel](json message) { channel.send(std::move(message)); };
  }

 private:
  const shell::Invocation& call_;
};

}  // namespace

void install_router(shell::App& app) {
  // The router is local, so each handler's lambda captures a copy of its body or text function
  // rather than a reference into the table.
  const Router router;
  for (const auto& command : router.commands()) {
    // A text command registers only its text body, and `continue` skips add_command. Its document
    // body is used only through Router::call.
    if (command.text) {
      app.add_text_command(
          command.name,
          [text = command.text](const shell::Invocation& invocation) -> shell::TextAnswer {
            // A fresh host is built per invocation, so no call sees another call's channels or
            // arguments.
            ShellHost host(invocation);
            return text(Call(invocation.command(), invocation.args(), host));
          },
          command.run, command.args);
      continue;
    }
    app.add_command(
        command.name,
        [body = command.body](const shell::Invocation& invocation) -> Answer {
          ShellHost host(invocation);
          return body(Call(invocation.command(), invocation.args(), host));
        },
        command.run, command.args);
  }
}

}  // namespace lib
