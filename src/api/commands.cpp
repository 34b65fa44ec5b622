/*
 * Each function is one command's body. It pulls its arguments out of the JSON with api::args, then
 * passes them to the Api facade, the platform-access functions or the AI engine. It turns the
 * outcome into a Reply: an ordered JSON value, or the error text that rejects the call. A refused
 * argument returns before any of that work starts. null_or_error and list_of shape the two most
 * common replies: null for a successful status, and a JSON array for a vector.
 */
#include "api/commands.h"

#include "access/full_disk_access.h"
#include "access/snapshots.h"
#include "ai/records.h"
#include "api/args.h"
#include "util/thread.h"
#include "volumes/volumes.h"

namespace api::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A failed status passes its error text through unchanged; a successful one answers JSON null.
Reply null_or_error(const TextStatus& status) {
  if (!status) return std::unexpected(status.error());
  return ordered_json(nullptr);
}

template <typename T>
ordered_json list_of(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  // Each item goes through its own JSON conversion, and the array keeps the vector's order.
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

Reply tree_initialize(const std::shared_ptr<Api>& api, const json& args) {
  // The path must be present and at most kMaxPathBytes long; otherwise tree_initialize is never
  // called.
  auto path = args::text(args, "tree_initialize", "path", args::kMaxPathBytes);
  if (!path) return std::unexpected(std::move(path.error()));
  return null_or_error(api->tree_initialize(*path));
}

Reply tree_get(const std::shared_ptr<Api>& api, const json&) {
  auto state = api->tree_get();
  // No tree yet is a success whose value is null, not an error.
  if (!state) return ordered_json(nullptr);
  return ordered_json(*state);
}

TextReply tree_get_text(const std::shared_ptr<Api>& api, const json&) {
  auto state = api->tree_get();
  // The text "null" matches what tree_get answers without a tree. Otherwise append_json writes the
  // state straight into the string, without first building an ordered_json document.
  if (!state) return std::string("null");
  std::string out;
  append_json(out, *state);
  return out;
}

Reply scan_progress_bytes(const std::shared_ptr<Api>& api, const json&) {
  // The counter of the current builder, whatever its state: after the scan
  // it keeps answering that scan's final count.
  auto current = api->current_builder();
  // With no builder at all the answer is 0.
  return ordered_json(current ? current->scanned_bytes.load() : std::uint64_t{0});
}

Reply tree_rescan_subtree(const std::shared_ptr<Api>& api, const json& args) {
  // The path is optional: when it is absent or null, tree_rescan_subtree receives an empty
  // optional.
  auto path = args::optional_text(args, "tree_rescan_subtree", "path", args::kMaxPathBytes);
  if (!path) return std::unexpected(std::move(path.error()));
  return null_or_error(api->tree_rescan_subtree(*path));
}

Reply tree_unreadable(const std::shared_ptr<Api>& api, const json& args) {
  auto path = args::optional_text(args, "tree_unreadable", "path", args::kMaxPathBytes);
  if (!path) return std::unexpected(std::move(path.error()));
  return list_of(api->tree_unreadable(*path));
}

Reply volumes_list(const std::shared_ptr<Api>& api, const json&) {
  return list_of(api->file_system->volumes());
}

Reply saved_access_save(const Application& app, const json& args) {
  auto path = args::text(args, "saved_access_save", "path", args::kMaxPathBytes);
  if (!path) return std::unexpected(std::move(path.error()));
  return null_or_error(file_access::saved_access_save(app.app_data_dir, *path));
}

Reply saved_access_restore(const Application& app, const json&) {
  return ordered_json(file_access::saved_access_restore(app.app_data_dir));
}

Reply request_full_disk_access(const Application&, const json& args) {
  auto text = args::required<full_disk_access::PanelText>(args, "request_full_disk_access", "text");
  if (!text) return std::unexpected(std::move(text.error()));
  return null_or_error(file_access::request_full_disk_access(*text));
}

Reply measure_admin_only(const std::shared_ptr<Api>& api, const json&) {
  return null_or_error(api::measure_admin_only(api));
}

// The arguments are ignored; the answer is always a default-constructed Snapshots value.
Reply time_machine_snapshots(const json&) { return ordered_json(snapshots::Snapshots{}); }

Reply thin_time_machine_snapshots(const std::shared_ptr<Api>& api, const json&) {
  // Nothing to thin here, but the figures are measured again as the caller
  // expects after thinning.
  api->refresh_storage();
  // This command always answers the error "snapshots_unavailable", even though the storage figures
  // have just been refreshed.
  return std::unexpected(std::string("snapshots_unavailable"));
}

Reply storage_refresh(const std::shared_ptr<Api>& api, const json&) {
  api->refresh_storage();
  return ordered_json(nullptr);
}

Reply ai_insights(const std::shared_ptr<Api>& api, const json& args) {
  constexpr std::string_view kCommand = "ai_insights";
  auto value = args::required<json>(args, kCommand, "request");
  if (!value) return std::unexpected(std::move(value.error()));
  // An object or the array of its fields in order, as the page may send it.
  auto request = ai::read_request(*value);
  // read_request's error is wrapped as an invalid "request" argument, and its text is cut to
  // kMaxErrorBytes.
  if (!request) return std::unexpected(args::invalid_value(kCommand, "request", request.error()));
  std::optional<std::expected<ai::ResultSet, std::string>> result;
  // When run_guarded reports failure, only the fixed text "ai_provider_failed" answers, without
  // any detail. On success, result holds what the lambda stored.
  if (!util::run_guarded("command ai_insights", [&] { result = api->ai_insights(*request); }))
    return std::unexpected(std::string("ai_provider_failed"));
  // An error from ai_insights itself passes through unwrapped, unlike a malformed request.
  if (!*result) return std::unexpected(std::move(result->error()));
  // Written once, in the reply's own field order.
  return ordered_json::parse(ai::write(std::move(**result)));
}

Reply ai_exclusions(const std::shared_ptr<Api>& api, const json&) {
  return ordered_json(api->preferences.list());
}

Reply ai_set_excluded(const std::shared_ptr<Api>& api, const json& args) {
  constexpr std::string_view kCommand = "ai_set_excluded";
  auto path = args::text(args, kCommand, "path", args::kMaxPathBytes);
  if (!path) return std::unexpected(std::move(path.error()));
  // The path is checked first, so a call missing both keys is refused for "path".
  auto excluded = args::required<bool>(args, kCommand, "excluded");
  if (!excluded) return std::unexpected(std::move(excluded.error()));
  auto list = api->set_suggestion_excluded(*path, *excluded);
  if (!list) return std::unexpected(std::move(list.error()));
  return ordered_json(*list);
}

Reply ai_clear_cache(const std::shared_ptr<Api>& api, const json&) {
  // The error text from forget answers the command unchanged; success is null.
  if (auto forgotten = api->engine.forget(); !forgotten) return std::unexpected(forgotten.error());
  return ordered_json(nullptr);
}

}  // namespace api::commands
