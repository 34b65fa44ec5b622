// The bodies of the trash commands: JSON arguments in, a JSON value or an
// error text out.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/commands.h"

namespace api::commands {

// {"path"} → null when the path may be moved, else the refusal.
Reply trash_check(const std::shared_ptr<Api>& api, const nlohmann::json& args);
// {"paths"} → the batch's outcome, or the text refusing the whole batch.
Reply trash_items(const std::shared_ptr<Api>& api, const nlohmann::json& args);
// {} → null or [path, bytes] of the user's home trash.
Reply trash_summary(const std::shared_ptr<Api>& api, const nlohmann::json& args);

}  // namespace api::commands
