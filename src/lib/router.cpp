#include "lib/router.h"

#include <glib.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "access/access.h"
#include "api/api.h"
#include "util/glib_ref.h"

namespace lib {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Answer null_answer() { return ordered_json(nullptr); }

Answer refuse(std::string text) { return std::unexpected(std::move(text)); }

// The first refusal among already decoded inputs, in the order given (the
// body's parameter order); decoding has no side effects, so decoding them
// all first changes nothing but the work done.
template <typename... Decoded>
std::optional<std::string> first_error(const Decoded&... decoded) {
  std::optional<std::string> error;
  ((error || decoded.has_value() ? void() : void(error = decoded.error())), ...);
  return error;
}

// An argument whose JSON form is an object (a typed record of a module
// that is not built yet; its own decoder replaces this one).
std::expected<json, std::string> object_arg(const Call& call, std::string_view key) {
  auto value = call.required<json>(key);
  if (value && !value->is_object()) {
    return std::unexpected(api::args::invalid_value(
        call.command(), key, fmt::format("type must be object, but is {}", value->type_name())));
  }
  return value;
}

// Commands whose bodies come with later work: the inputs are decoded as
// they will be, then the call is refused.
Answer not_available(const std::optional<std::string>& refusal) {
  if (refusal) return refuse(*refusal);
  return refuse(std::string(kNotAvailable));
}

// dark: a text that is "dark" once lower-cased; light: any other text;
// none: no choice, follow the desktop.
std::optional<bool> theme_choice(const std::optional<std::string>& theme) {
  if (!theme) return std::nullopt;
  if (theme->find('\0') != std::string::npos ||
      !g_utf8_validate(theme->data(), static_cast<gssize>(theme->size()), nullptr)) {
    return false;
  }
  util::GMem<gchar> lower(g_utf8_strdown(theme->data(), static_cast<gssize>(theme->size())));
  return std::string_view(lower.get()) == "dark";
}

Answer set_app_theme(const Call& call) {
  auto theme = call.optional<std::string>("theme");
  if (!theme) return refuse(std::move(theme.error()));
  call.host().set_theme(theme_choice(*theme));
  return null_answer();
}

Answer style_delete_menu(const Call& call) {
  // Names a native context menu of the calling web view; there is nothing
  // to style here once it decoded.
  auto rid = call.required<std::uint32_t>("rid");
  if (!rid) return refuse(std::move(rid.error()));
  return null_answer();
}

Answer is_sandboxed(const Call&) { return ordered_json(file_access::is_sandboxed()); }

Answer granted(const Call&) {
  // Desktop notifications need no permission here.
  return ordered_json("granted");
}

Answer facade_unavailable(const Call& call) {
  return not_available(first_error(call.state<api::Api>("api")));
}

Answer path_unavailable(const Call& call) {
  return not_available(
      first_error(call.state<api::Api>("api"), call.required<std::string>("path")));
}

// A scan command's body from the facade's table, fed the state it names.
Body scan_body(std::string_view name) {
  for (const auto& command : api::commands::scan_commands()) {
    if (command.name != name) continue;
    return std::visit(
        [](auto body) -> Body {
          using Kind = decltype(body);
          if constexpr (std::is_same_v<Kind, api::commands::FacadeBody>) {
            return [body](const Call& call) -> Answer {
              auto facade = call.state<api::Api>("api");
              if (!facade) return refuse(std::move(facade.error()));
              return body(*facade, call.args());
            };
          } else if constexpr (std::is_same_v<Kind, api::commands::ApplicationBody>) {
            return [body](const Call& call) -> Answer {
              return body(call.application(), call.args());
            };
          } else {
            static_assert(std::is_same_v<Kind, api::commands::StatelessBody>);
            return [body](const Call& call) -> Answer { return body(call.args()); };
          }
        },
        command.body);
  }
  // Only reachable when the two tables disagree, which the router's tests
  // catch; the call is refused rather than the program stopped.
  return [name = std::string(name)](const Call&) -> Answer {
    return refuse(fmt::format("command {} has no body", name));
  };
}

constexpr shell::Run Task = shell::Run::Task;
constexpr shell::Run Inline = shell::Run::Inline;

}  // namespace

std::expected<ChannelSender, std::string> Call::channel(std::string_view key) const {
  if (!args_.is_object() || !args_.contains(key)) {
    return std::unexpected(api::args::missing_key(command_, key));
  }
  if (auto sender = host_.channel(key)) return std::move(*sender);
  return std::unexpected(api::args::invalid_value(command_, key, "expected a channel"));
}

api::commands::Application Call::application() const {
  return api::commands::Application{
      [dir = host_.app_data_dir()]() -> std::expected<std::string, std::string> { return dir; }};
}

std::string Call::missing_state(std::string_view argument) const {
  return fmt::format("command {} needs state `{}`, which was never stored", command_, argument);
}

Router::Router() {
  commands_ = {
      {"ai_insights", Task,
       [](const Call& c) {
         return not_available(first_error(c.state<api::Api>("api"), object_arg(c, "request")));
       }},
      {"ai_exclusions", Task, facade_unavailable},
      {"ai_set_excluded", Task,
       [](const Call& c) {
         return not_available(first_error(c.state<api::Api>("api"),
                                          c.required<std::string>("path"),
                                          c.required<bool>("excluded")));
       }},
      {"ai_clear_cache", Task, facade_unavailable},
      {"request_review", Task, [](const Call&) { return null_answer(); }},
      {"style_delete_menu", Task, style_delete_menu},
      {"tree_initialize", Task, scan_body("tree_initialize")},
      {"tree_get", Task, scan_body("tree_get")},
      {"scan_progress_bytes", Task, scan_body("scan_progress_bytes")},
      {"tree_rescan_subtree", Task, scan_body("tree_rescan_subtree")},
      {"tree_unreadable", Task, scan_body("tree_unreadable")},
      {"is_sandboxed", Task, is_sandboxed},
      {"volumes_list", Task, scan_body("volumes_list")},
      {"saved_access_save", Task, scan_body("saved_access_save")},
      {"saved_access_restore", Task, scan_body("saved_access_restore")},
      {"request_full_disk_access", Task, scan_body("request_full_disk_access")},
      {"measure_admin_only", Task, scan_body("measure_admin_only")},
      {"open_path", Task, path_unavailable},
      {"item_actions", Task, path_unavailable},
      {"open_managed", Task, path_unavailable},
      {"open_remover", Task,
       [](const Call& c) {
         return not_available(
             first_error(c.state<api::Api>("api"), c.required<std::string>("app")));
       }},
      {"trash_summary", Task, facade_unavailable},
      {"time_machine_snapshots", Task, scan_body("time_machine_snapshots")},
      {"thin_time_machine_snapshots", Task, scan_body("thin_time_machine_snapshots")},
      {"storage_refresh", Task, scan_body("storage_refresh")},
      {"preview_path", Task, path_unavailable},
      {"trash_check", Task, path_unavailable},
      {"trash_items", Task,
       [](const Call& c) {
         return not_available(first_error(c.state<api::Api>("api"),
                                          c.required<std::vector<std::string>>("paths")));
       }},
      {"set_app_theme", Inline, set_app_theme},
      // The update state and the analytics object are not stored yet; their
      // lookups arrive with their bodies.
      {"update_restart", Inline, [](const Call&) { return not_available(std::nullopt); }},
      {"update_download", Task,
       [](const Call& c) { return not_available(first_error(c.channel("onProgress"))); }},
      {"update_dismiss", Task,
       [](const Call& c) {
         return not_available(first_error(c.required<std::string>("version")));
       }},
      {"update_check", Task,
       [](const Call& c) { return not_available(first_error(c.required<bool>("manual"))); }},
      {"update_settings_menu", Task,
       [](const Call& c) {
         return not_available(first_error(c.required<std::string>("title"),
                                          c.required<std::string>("menuTitle"),
                                          c.optional<std::string>("updatesTitle")));
       }},
      {"open_settings", Task, [](const Call&) { return not_available(std::nullopt); }},
      {"analytics_set_enabled", Task,
       [](const Call& c) { return not_available(first_error(c.required<bool>("enabled"))); }},
      {"analytics_status", Task, [](const Call&) { return not_available(std::nullopt); }},
      {"send_scan_notification", Task,
       [](const Call& c) {
         return not_available(
             first_error(c.required<std::string>("title"), c.required<std::string>("body")));
       }},
      {"open_notification_settings", Task,
       [](const Call&) { return refuse("unsupported"); }},
      {"request_notification_permission", Task, granted},
      {"notification_permission", Task, granted},
      {"analytics_track", Task,
       [](const Call& c) { return not_available(first_error(object_arg(c, "event"))); }},
  };
}

const Command* Router::find(std::string_view name) const {
  for (const auto& command : commands_) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::optional<Answer> Router::call(std::string_view name, const json& args, Host& host) const {
  const Command* command = find(name);
  if (command == nullptr) return std::nullopt;
  return command->body(Call(command->name, args, host));
}

namespace {

// The host of one call in the running program.
class ShellHost final : public Host {
 public:
  explicit ShellHost(const shell::Invocation& call) : call_(call) {}

  std::shared_ptr<void> state(std::type_index type) const override {
    return call_.app().state(type);
  }
  std::string app_data_dir() const override { return call_.app().data_dir(); }
  void set_theme(std::optional<bool> dark) override { call_.app().set_theme(dark); }
  std::optional<ChannelSender> channel(std::string_view key) const override {
    auto channel = call_.channel(key);
    if (!channel) return std::nullopt;
    return [channel = *channel](json message) { channel.send(std::move(message)); };
  }

 private:
  const shell::Invocation& call_;
};

}  // namespace

void install_router(shell::App& app) {
  const Router router;
  for (const auto& command : router.commands()) {
    app.add_command(
        command.name,
        [body = command.body](const shell::Invocation& invocation) -> Answer {
          ShellHost host(invocation);
          return body(Call(invocation.command(), invocation.args(), host));
        },
        command.run);
  }
}

}  // namespace lib
