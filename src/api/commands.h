// The bodies of the scan commands: JSON arguments in, a JSON value or an
// error text out. The router's table names each command once and hands its
// body the state the body's signature asks for.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "access/access.h"
#include "api/api.h"

namespace api::commands {

// The reply: a value written as JSON (fields in order), or the error text
// that rejects the call.
using Reply = std::expected<nlohmann::ordered_json, std::string>;
// The reply's value written as JSON text by the body itself.
using TextReply = std::expected<std::string, std::string>;

// What the platform-access commands need of the application: the per-user
// application-data folder, as the shell finds it.
struct Application {
  file_access::AppDataDir app_data_dir;
};

// Facade commands.
Reply tree_initialize(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply tree_get(const std::shared_ptr<Api>& api, const nlohmann::json& args);
// tree_get's reply with the same text, written without a document: the
// body the program answers the page with.
TextReply tree_get_text(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply scan_progress_bytes(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply tree_rescan_subtree(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply tree_unreadable(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply volumes_list(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply measure_admin_only(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply thin_time_machine_snapshots(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply storage_refresh(const std::shared_ptr<Api>& api, const nlohmann::json& args);

// The AI assistant's commands. ai_insights blocks on the disk and the AI
// service: the router runs it on the blocking pool.
Reply ai_insights(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply ai_exclusions(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply ai_set_excluded(const std::shared_ptr<Api>& api, const nlohmann::json& args);
Reply ai_clear_cache(const std::shared_ptr<Api>& api, const nlohmann::json& args);

// Application commands.
Reply saved_access_save(const Application& app, const nlohmann::json& args);
Reply saved_access_restore(const Application& app, const nlohmann::json& args);
Reply request_full_disk_access(const Application& app, const nlohmann::json& args);

// Needs no state.
Reply time_machine_snapshots(const nlohmann::json& args);

using FacadeBody = Reply (*)(const std::shared_ptr<Api>&, const nlohmann::json&);
using FacadeTextBody = TextReply (*)(const std::shared_ptr<Api>&, const nlohmann::json&);
using ApplicationBody = Reply (*)(const Application&, const nlohmann::json&);
using StatelessBody = Reply (*)(const nlohmann::json&);

}  // namespace api::commands
