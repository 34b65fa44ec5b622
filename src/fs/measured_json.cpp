/*
 * Copies, frees, sums and converts AdminTree values without recursion, so a deep chain of folders
 * costs heap rather than stack frames. Each walk keeps an explicit stack of pointer pairs, taken
 * only into containers that are already sized or filled, so later pushes never move them. Copying
 * builds shallow nodes level by level, and destruction flattens each node's children into one list
 * before the node dies. The JSON text writer emits text directly from a stack of steps, and a
 * Measured reuses the tree routines for its tree.
 */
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

namespace {

// `from` without its children.
AdminTree shallow(const AdminTree& from) {
  // A node with empty children, which the copy loop fills later through its own pending entry.
  AdminTree out;
  out.name = from.name;
  out.self_size = from.self_size;
  out.unreadable = from.unreadable;
  out.privacy_protected = from.privacy_protected;
  out.is_file = from.is_file;
  out.file_count = from.file_count;
  out.inode = from.inode;
  return out;
}

}  // namespace

// For a chain A→B→C, pending never holds more than one entry: A is copied, then its child list is
// queued, then B's, and so on.
AdminChildren::AdminChildren(const std::vector<AdminTree>& list) {
  // Each list is filled whole before any list below it, so every place
  // taken stays where it is.
  std::vector<std::pair<const std::vector<AdminTree>*, std::vector<AdminTree>*>> pending{
      {&list, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->reserve(from->size());
    for (const AdminTree& t : *from) to->push_back(shallow(t));
    for (std::size_t i = 0; i < from->size(); ++i)
      pending.emplace_back(&(*from)[i].children, &(*to)[i].children);
  }
}

// Copy first, then swap: if the copy throws, this list is left as it was.
AdminChildren& AdminChildren::operator=(const AdminChildren& other) {
  if (this != &other) {
    AdminChildren copy(other);
    swap(copy);
  }
  return *this;
}

AdminChildren::~AdminChildren() {
  if (empty()) return;
  // Moving the list out means its nodes die in this loop, not inside the vector's own destructor.
  std::vector<AdminTree> doomed = std::move(static_cast<std::vector<AdminTree>&>(*this));
  while (!doomed.empty()) {
    AdminTree last = std::move(doomed.back());
    doomed.pop_back();
    // A node's children join the flat list before it dies, so a chain keeps at most one node here
    // at a time.
    for (auto& child : last.children) doomed.push_back(std::move(child));
    // Cleared, so when `last` dies its children's destructor returns at once on empty.
    last.children.clear();
  }  // each one dies here without children
}

std::uint64_t AdminTree::total_size() const {
  // Unsigned, so an overflowing sum wraps modulo 2^64; visiting order does not change the total.
  std::uint64_t total = 0;  // unchecked, as the sum of the parts
  std::vector<const AdminTree*> pending{this};
  while (!pending.empty()) {
    const AdminTree* t = pending.back();
    pending.pop_back();
    total += t->self_size;
    for (const auto& c : t->children) pending.push_back(&c);
  }
  return total;
}

namespace {

// Insertion order sets the output field order; children start as an empty array that to_json
// fills.
void set_fields(nlohmann::ordered_json& j, const AdminTree& tree) {
  j = nlohmann::ordered_json::object();
  j["name"] = tree.name;
  j["self_size"] = tree.self_size;
  j["unreadable"] = tree.unreadable;
  j["privacy_protected"] = tree.privacy_protected;
  j["is_file"] = tree.is_file;
  j["file_count"] = tree.file_count;
  j["inode"] = tree.inode;
  j["children"] = nlohmann::ordered_json::array();
}

void read_fields(const json& j, AdminTree& tree) {
  tree.name = require_string(j, "name");
  tree.self_size = require_u64(j, "self_size");
  tree.unreadable = require_bool(j, "unreadable");
  tree.privacy_protected = require_bool(j, "privacy_protected");
  tree.is_file = require_bool(j, "is_file");
  tree.file_count = require_u64(j, "file_count");
  tree.inode = require_u64(j, "inode");
}

std::string json_text(const nlohmann::ordered_json& j) {
  // Compact text (indent -1), non-ASCII left unescaped, invalid UTF-8 replaced rather than thrown.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AdminTree& tree) {
  // Each element's place is fixed once its array is sized.
  std::vector<std::pair<nlohmann::ordered_json*, const AdminTree*>> pending{{&j, &tree}};
  while (!pending.empty()) {
    auto [out, t] = pending.back();
    pending.pop_back();
    set_fields(*out, *t);
    auto& children = (*out)["children"];
    // All nulls are pushed before any element's address is taken; pushing one at a time would
    // reallocate and leave earlier pointers dangling.
    for (std::size_t i = 0; i < t->children.size(); ++i) children.push_back(nullptr);
    for (std::size_t i = 0; i < t->children.size(); ++i)
      pending.emplace_back(&children[i], &t->children[i]);
  }
}

// A missing or ill-typed field throws from the require_* helpers, leaving `tree` partly filled.
void from_json(const json& j, AdminTree& tree) {
  // Each child's place is fixed once its parent's list is sized.
  std::vector<std::pair<const json*, AdminTree*>> pending{{&j, &tree}};
  while (!pending.empty()) {
    auto [in, t] = pending.back();
    pending.pop_back();
    read_fields(*in, *t);
    const json& children = require_array(*in, "children");
    // Any children `tree` held before are dropped, then the list is sized once so the pointers
    // below stay valid.
    t->children.clear();
    t->children.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) pending.emplace_back(&children[i], &t->children[i]);
  }
}

void append_json(std::string& out, const AdminTree& tree) {
  // What is still to write, taken from the back: a tree (its fields and the
  // opening of its children), a comma between two children, or the close of
  // a tree's children.
  enum class Kind { Tree, Comma, Close };
  // Children go on in reverse: for [a,b,c] the stack gets Close, c, Comma, b, Comma, a, and pops
  // back as "a,b,c]}". A child's own steps land above the next Comma, so it is written whole
  // first.
  std::vector<std::pair<Kind, const AdminTree*>> steps{{Kind::Tree, &tree}};
  auto flag = [](bool v) { return v ? "true" : "false"; };
  while (!steps.empty()) {
    auto [kind, t] = steps.back();
    steps.pop_back();
    if (kind == Kind::Comma) {
      out += ',';
      continue;
    }
    if (kind == Kind::Close) {
      out += "]}";
      continue;
    }
    out += "{\"name\":";
    // The name goes through json_text for the same quoting and UTF-8 replacement as a dump.
    out += json_text(nlohmann::ordered_json(t->name));
    out += ",\"self_size\":" + std::to_string(t->self_size);
    out += ",\"unreadable\":";
    out += flag(t->unreadable);
    out += ",\"privacy_protected\":";
    out += flag(t->privacy_protected);
    out += ",\"is_file\":";
    out += flag(t->is_file);
    out += ",\"file_count\":" + std::to_string(t->file_count);
    out += ",\"inode\":" + std::to_string(t->inode);
    out += ",\"children\":[";
    steps.emplace_back(Kind::Close, nullptr);
    for (std::size_t i = t->children.size(); i-- > 0;) {
      steps.emplace_back(Kind::Tree, &t->children[i]);
      if (i != 0) steps.emplace_back(Kind::Comma, nullptr);
    }
  }
}

// An absent size or tree is written as null, as from_json reads it back.
void append_json(std::string& out, const Measured& m) {
  out += "{\"path\":";
  out += json_text(nlohmann::ordered_json(m.path));
  out += ",\"size\":";
  out += m.size ? std::to_string(*m.size) : std::string("null");
  out += ",\"tree\":";
  if (m.tree)
    append_json(out, *m.tree);
  else
    out += "null";
  out += '}';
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
  // A missing or null "tree" leaves none; otherwise the tree reading above runs.
  if (auto it = j.find("tree"); it != j.end() && !it->is_null()) m.tree = it->get<AdminTree>();
}

}  // namespace fs
