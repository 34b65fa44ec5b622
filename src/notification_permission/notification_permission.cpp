/*
 * Shows a desktop notification over the session bus by synchronous D-Bus calls to the notification
 * server. send_scan_notification opens the bus, cleans the texts to UTF-8, asks the server through
 * reads_body_markup whether to escape the body, then calls Notify. Both calls go through call, and
 * any error becomes a message through failure. to_json gives the permission values their JSON
 * spelling.
 */
#include "notification_permission/notification_permission.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "util/glib_ref.h"
#include "util/utf8.h"

namespace notification_permission {
namespace {

using util::GErrorPtr;
using util::GFree;
using util::GObjectUnref;
using VariantPtr = util::GVariantRef;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A server started on demand by the bus may take a moment; none must not
// hold the caller for long.
constexpr int kTimeoutMs = 5'000;

// Builds the failure message, with the GError's message added when there is one. Remote errors are
// copied and stripped of their D-Bus error-name prefix, so only the server's own message is kept.
std::unexpected<std::string> failure(const GError* error) {
  std::string text = "couldn't show the notification";
  if (error != nullptr) {
    std::unique_ptr<char, GFree> copy(g_strdup(error->message));
    if (g_dbus_error_is_remote_error(error)) {
      GErrorPtr stripped(g_error_copy(error));
      g_dbus_error_strip_remote_error(stripped.get());
      copy.reset(g_strdup(stripped->message));
    }
    text += ": ";
    text += copy.get();
  }
  return std::unexpected(std::move(text));
}

// Every call goes to the same name, object path and interface. A floating `parameters` value is
// consumed by the GLib call. `error` is reset on every call, so a null reply always comes with the
// error from this call, never an earlier one.
VariantPtr call(GDBusConnection* bus, const char* method, GVariant* parameters,
                const GVariantType* reply_type, GErrorPtr& error) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, kName, kPath, kName, method, parameters,
                                               reply_type, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
                                               nullptr, &raw));
  error.reset(raw);
  return reply;
}

// Whether the server reads markup in the body. When it cannot say, assume it
// does: escaped text shown raw is only ugly, markup read from a folder name
// is wrong.
bool reads_body_markup(GDBusConnection* bus) {
  GErrorPtr error;
  VariantPtr reply = call(bus, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), error);
  if (!reply) return true;
  VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  // The array is shallow: its strings point into `list`. Only the array is freed, and `caps` is
  // destroyed before `list`.
  std::unique_ptr<const gchar*, GFree> caps(g_variant_get_strv(list.get(), nullptr));
  for (const gchar** c = caps.get(); c != nullptr && *c != nullptr; ++c) {
    if (std::string_view(*c) == "body-markup") return true;
  }
  return false;
}

}  // namespace

// Gives each Permission value its lower-case JSON string.
void to_json(nlohmann::ordered_json& j, Permission permission) {
  switch (permission) {
    case Permission::Prompt: j = "prompt"; break;
    case Permission::Granted: j = "granted"; break;
    case Permission::Denied: j = "denied"; break;
    case Permission::Unknown: j = "unknown"; break;
  }
}

std::expected<void, std::string> send_scan_notification(std::string_view app_name,
                                                        const std::string& title,
                                                        const std::string& body) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  // Takes ownership of any connection error so it is freed on every return path.
  GErrorPtr error(raw);
  if (!bus) return failure(error.get());

  // D-Bus strings must be valid UTF-8.
  const std::string name = util::utf8_lossy(app_name);
  const std::string summary = util::utf8_lossy(title);
  std::string text = util::utf8_lossy(body);
  if (reads_body_markup(bus.get())) {
    std::unique_ptr<char, GFree> escaped(
        g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
    text = escaped.get();
  }

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // An empty, null-terminated action list: the notification offers no buttons.
  const gchar* no_actions[] = {nullptr};
  // Notify's arguments in order: app name, replaces-id 0 (a new notification), no icon, summary,
  // body, no actions, empty hints, and expire timeout -1 (the server's default).
  GVariant* parameters = g_variant_new("(susss^asa{sv}i)", name.c_str(), 0u, "", summary.c_str(),
                                       text.c_str(), no_actions, &hints, -1);
  // The reply holds the notification's id, which is not kept; only success or failure matters.
  VariantPtr reply = call(bus.get(), "Notify", parameters, G_VARIANT_TYPE("(u)"), error);
  if (!reply) return failure(error.get());
  return {};
}

}  // namespace notification_permission
