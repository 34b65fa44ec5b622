#include <cstdint>

#include "fs/measured.h"
#include "util/json_fields.h"

namespace fs {
namespace {

using nlohmann::json;

using util::json_fields::optional_u64;
using util::json_fields::or_null;
using util::json_fields::require_array;
using util::json_fields::require_bool;
using util::json_fields::require_string;
using util::json_fields::require_u64;

}  // namespace

void to_json(nlohmann::ordered_json& j, const AdminTree& tree) {
  j = nlohmann::ordered_json::object();
  j["name"] = tree.name;
  j["self_size"] = tree.self_size;
  j["unreadable"] = tree.unreadable;
  j["privacy_protected"] = tree.privacy_protected;
  j["is_file"] = tree.is_file;
  j["file_count"] = tree.file_count;
  j["inode"] = tree.inode;
  auto& children = j["children"] = nlohmann::ordered_json::array();
  for (const auto& child : tree.children) children.push_back(child);
}

void from_json(const json& j, AdminTree& tree) {
  tree.name = require_string(j, "name");
  tree.self_size = require_u64(j, "self_size");
  tree.unreadable = require_bool(j, "unreadable");
  tree.privacy_protected = require_bool(j, "privacy_protected");
  tree.is_file = require_bool(j, "is_file");
  tree.file_count = require_u64(j, "file_count");
  tree.inode = require_u64(j, "inode");
  const json& children = require_array(j, "children");
  tree.children.clear();
  tree.children.reserve(children.size());
  for (const auto& child : children) tree.children.push_back(child.get<AdminTree>());
}

void to_json(nlohmann::ordered_json& j, const Measured& m) {
  j = nlohmann::ordered_json::object();
  j["path"] = m.path;
  j["size"] = or_null(m.size);
  j["tree"] = or_null(m.tree);
}

void from_json(const json& j, Measured& m) {
  m.path = require_string(j, "path");
  m.size = optional_u64(j, "size");
  m.tree.reset();
  if (auto it = j.find("tree"); it != j.end() && !it->is_null()) m.tree = it->get<AdminTree>();
}

}  // namespace fs
