// Desktop notifications: the permission the page asks about and the
// notification that announces a finished scan.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace notification_permission {

// What the page may be told about its right to notify; this desktop needs
// no permission, so only Granted is ever answered.
enum class Permission { Prompt, Granted, Denied, Unknown };
void to_json(nlohmann::ordered_json& j, Permission permission);

// Shows a notification with `title` and `body` through the desktop's
// notification server (org.freedesktop.Notifications on the session bus),
// sent by `app_name`. The body is always shown as the text given: servers
// that read markup in it get it escaped. Answers the failure as a text.
std::expected<void, std::string> send_scan_notification(std::string_view app_name,
                                                        const std::string& title,
                                                        const std::string& body);

}  // namespace notification_permission
