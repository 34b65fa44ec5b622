#include <cstdint>

#include "fs/measured.h"

namespace fs {
namespace {

using nlohmann::json;

// nlohmann converts negative and fractional numbers to unsigned silently;
// a size or inode must be a non-negative integer.
std::uint64_t require_u64(const json& j, const char* key) {
  const json& v = j.at(key);
  if (!v.is_number_unsigned())
    throw json::type_error::create(302, std::string("\"") + key + "\" must be an unsigned integer",
                                   &v);
  return v.get<std::uint64_t>();
}

bool require_bool(const json& j, const char* key) {
  const json& v = j.at(key);
  if (!v.is_boolean())
    throw json::type_error::create(302, std::string("\"") + key + "\" must be a boolean", &v);
  return v.get<bool>();
}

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
  const json& name = j.at("name");
  if (!name.is_string()) throw json::type_error::create(302, "\"name\" must be a string", &name);
  tree.name = name.get<std::string>();
  tree.self_size = require_u64(j, "self_size");
  tree.unreadable = require_bool(j, "unreadable");
  tree.privacy_protected = require_bool(j, "privacy_protected");
  tree.is_file = require_bool(j, "is_file");
  tree.file_count = require_u64(j, "file_count");
  tree.inode = require_u64(j, "inode");
  const json& children = j.at("children");
  if (!children.is_array())
    throw json::type_error::create(302, "\"children\" must be an array", &children);
  tree.children.clear();
  tree.children.reserve(children.size());
  for (const auto& child : children) tree.children.push_back(child.get<AdminTree>());
}

void to_json(nlohmann::ordered_json& j, const Measured& m) {
  j = nlohmann::ordered_json::object();
  j["path"] = m.path;
  j["size"] = m.size ? nlohmann::ordered_json(*m.size) : nlohmann::ordered_json(nullptr);
  j["tree"] = m.tree ? nlohmann::ordered_json(*m.tree) : nlohmann::ordered_json(nullptr);
}

void from_json(const json& j, Measured& m) {
  const json& path = j.at("path");
  if (!path.is_string()) throw json::type_error::create(302, "\"path\" must be a string", &path);
  m.path = path.get<std::string>();

  m.size.reset();
  if (auto it = j.find("size"); it != j.end() && !it->is_null()) {
    if (!it->is_number_unsigned())
      throw json::type_error::create(302, "\"size\" must be an unsigned integer", &*it);
    m.size = it->get<std::uint64_t>();
  }
  m.tree.reset();
  if (auto it = j.find("tree"); it != j.end() && !it->is_null()) m.tree = it->get<AdminTree>();
}

}  // namespace fs
