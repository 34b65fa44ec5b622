#include "api/args.h"

namespace api::args {

std::string missing_key(std::string_view command, std::string_view key) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: command ");
  out.append(command).append(" missing required key ").append(key);
  return out;
}

std::string invalid_value(std::string_view command, std::string_view key, std::string_view error) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(error);
  return out;
}

const nlohmann::json* find(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace api::args
