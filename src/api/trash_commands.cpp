/*
 * Bodies of the three trash commands. Each reads its arguments through api::args and answers from
 * the Api facade.
 */
#include "api/trash_commands.h"

#include "api/args.h"
#include "util/json_fields.h"
#include "util/utf8.h"

namespace api::commands {

using nlohmann::json;
using nlohmann::ordered_json;

Reply trash_check(const std::shared_ptr<Api>& api, const json& args) {
  auto path = args::text(args, "trash_check", "path", args::kMaxPathBytes);
  if (!path) return std::unexpected(std::move(path.error()));
  auto refusal = api->trash_check(*path);
  return util::json_fields::or_null(refusal);
}

Reply trash_items(const std::shared_ptr<Api>& api, const json& args) {
  // Each path is capped at kMaxPathBytes; one over-long path refuses the whole batch before
  // trash_items runs.
  auto paths = args::texts(args, "trash_items", "paths", args::kMaxPathBytes);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto outcome = api->trash_items(*paths);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return ordered_json(*outcome);
}

Reply trash_summary(const std::shared_ptr<Api>& api, const json&) {
  auto summary = api->trash_summary();
  if (!summary) return ordered_json(nullptr);
  // The path goes through utf8_lossy so that bytes which are not valid UTF-8 still make JSON text;
  // the byte count follows it as the second element.
  return ordered_json::array({util::utf8_lossy(summary->first), summary->second});
}

}  // namespace api::commands
