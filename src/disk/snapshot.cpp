#include "disk/snapshot.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <string_view>

#include "disk/path.h"
#include "disk/tree_builder.h"
#include "util/digest.h"
#include "util/utf8.h"

namespace disk {
namespace {

// The working copy of the tree for one snapshot: one record per node, in
// breadth-first order, so that every node's children are one contiguous run
// of records after it. Holding the node keeps it alive while the scan
// replaces it in its slot. Counts of nodes fit 32 bits: a tree that large
// would not fit in memory.
struct Sized {
  NodePtr node;
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
  std::uint64_t total = 0;
  std::uint32_t unreadable_count = 0;
  std::uint32_t protected_count = 0;
  bool keep_visible = false;
};

// Loads every slot once, top down, then sums bottom up over the records
// alone. Iterative: a tree as deep as the longest path costs no stack.
// `expected_nodes` sizes the buffer, so that it is not regrown (and its fresh
// pages touched again) on every call.
std::vector<Sized> compute_sizes(NodePtr root, std::size_t expected_nodes) {
  std::vector<Sized> sized;
  sized.reserve(std::max<std::size_t>(expected_nodes + expected_nodes / 4, 64));
  sized.push_back(Sized{std::move(root)});
  for (std::size_t i = 0; i < sized.size(); ++i) {
    // The vector may grow below: keep the node, not a reference to the record.
    const Node* node = sized[i].node.get();
    {
      Sized& s = sized[i];
      s.first_child = static_cast<std::uint32_t>(sized.size());
      s.child_count = static_cast<std::uint32_t>(node->children.size());
      s.total = node->self_size;
      s.unreadable_count = node->unreadable ? 1 : 0;
      s.protected_count = node->unreadable && node->privacy_protected ? 1 : 0;
      s.keep_visible = node->unreadable || node->was_unreadable;
    }
    for (const Slot& child : node->children) sized.push_back(Sized{child.load()});
  }
  for (std::size_t i = sized.size(); i-- > 0;) {
    Sized& s = sized[i];
    for (std::uint32_t c = s.first_child, end = c + s.child_count; c < end; ++c) {
      const Sized& child = sized[c];
      s.total += child.total;
      s.unreadable_count += child.unreadable_count;
      s.protected_count += child.protected_count;
      s.keep_visible = s.keep_visible || child.keep_visible;
    }
  }
  return sized;
}

// The total of the node at `parts`, whose first components the root's name
// must match; the same matching as find_slot_by_path, over the loaded copy
// so that it agrees with the snapshot, and like it depth first with a list
// of its own, so a deep path costs no stack frame per level.
std::optional<std::uint64_t> measured_size(const std::vector<Sized>& sized,
                                           std::span<const std::string_view> parts) {
  struct Frame {
    std::uint32_t next;  // the next child record to try
    std::uint32_t end;
    std::size_t used;  // components matched down to this record
  };
  std::vector<Frame> frames;
  // Tries record `i`: answers its total when it is the path's node, or
  // pushes its frame when the path goes on below it.
  auto enter = [&](std::size_t i, std::size_t used_above) -> std::optional<std::uint64_t> {
    const Sized& s = sized[i];
    auto used = path::strip_prefix(s.node->name, parts.subspan(used_above));
    if (!used) return std::nullopt;
    const std::size_t used_now = used_above + *used;
    if (used_now == parts.size()) return s.total;
    frames.push_back(Frame{s.first_child, s.first_child + s.child_count, used_now});
    return std::nullopt;
  };
  if (auto found = enter(0, 0)) return found;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.end) {
      frames.pop_back();
      continue;
    }
    const std::uint32_t child = top.next++;
    if (auto found = enter(child, top.used)) return found;
  }
  return std::nullopt;
}

struct Cut {
  std::size_t max_depth;
  std::size_t max_children;
  std::uint64_t min_size;
};

class SnapshotWriter {
 public:
  SnapshotWriter(const std::vector<Sized>& sized, Cut cut) : sized_(sized), cut_(cut) {}

  TreeSnapshot write(std::size_t i, std::size_t depth) {
    const Sized& s = sized_[i];
    const Node& node = *s.node;
    TreeSnapshot out;
    std::uint64_t written_total = 0;
    if (depth != cut_.max_depth && cut_.max_children != 0 && s.child_count != 0) {
      // Only children that may be written are sorted: the others (small and
      // not keep_visible) would sort after every one of them anyway.
      const std::size_t base = scratch_.size();
      for (std::uint32_t c = s.first_child, end = c + s.child_count; c < end; ++c) {
        const Sized& child = sized_[c];
        if (child.keep_visible || child.total >= cut_.min_size) scratch_.push_back(c);
      }
      const std::size_t candidates = scratch_.size() - base;
      const std::size_t take = std::min(candidates, cut_.max_children);
      auto first = scratch_.begin() + static_cast<std::ptrdiff_t>(base);
      auto before = [this](std::uint32_t a, std::uint32_t b) { return sorts_before(a, b); };
      if (take == candidates)
        std::sort(first, scratch_.end(), before);
      else
        std::partial_sort(first, first + static_cast<std::ptrdiff_t>(take), scratch_.end(), before);
      out.children.reserve(take);
      // Index, not iterator: writing a child appends to scratch_.
      for (std::size_t k = 0; k < take; ++k) {
        std::uint32_t c = scratch_[base + k];
        out.children.push_back(write(c, depth + 1));
        written_total += sized_[c].total;
      }
      name_look_alikes(s, base, out.children);
      scratch_.resize(base);
    }
    out.name = util::utf8_lossy(node.name);
    out.self_size = s.total - written_total;
    out.total_size = s.total;
    out.unreadable_count = s.unreadable_count;
    out.protected_count = s.protected_count;
    out.unreadable = node.unreadable;
    out.privacy_protected = node.privacy_protected;
    out.is_file = node.is_file;
    out.file_count = node.file_count;
    out.files_size = node.file_count > 0 ? node.self_size : 0;
    out.hidden_count = s.child_count - out.children.size();
    out.hidden_size = s.total - written_total - node.self_size;
    return out;
  }

 private:
  // Gives each written child whose name reads like a sibling's its name's
  // bytes, so that the page can tell the two apart from one poll to the
  // next. The siblings are all the folder's children, not only the written
  // ones: the commands that take a path refuse it over the whole folder, and
  // the field stays put while a look-alike moves in and out of the listing.
  // `base` is where the written children's records start in scratch_.
  void name_look_alikes(const Sized& s, std::size_t base,
                        std::vector<TreeSnapshot>& written) const {
    // Only a text holding U+FFFD can read like another name: any other text
    // is the very bytes of its name, and names in a folder differ.
    if (std::none_of(written.begin(), written.end(),
                     [](const TreeSnapshot& w) { return util::has_replacement(w.name); }))
      return;
    std::vector<std::string> texts;
    for (std::uint32_t c = s.first_child, end = c + s.child_count; c < end; ++c) {
      const std::string& name = sized_[c].node->name;
      if (!util::is_valid_utf8(name))
        texts.push_back(util::utf8_lossy(name));
      else if (util::has_replacement(name))
        texts.push_back(name);
    }
    std::sort(texts.begin(), texts.end());
    for (std::size_t k = 0; k < written.size(); ++k) {
      TreeSnapshot& w = written[k];
      if (!util::has_replacement(w.name)) continue;
      auto [first, last] = std::equal_range(texts.begin(), texts.end(), w.name);
      // The child's own text is among them.
      if (last - first > 1) w.name_bytes = util::hex(sized_[scratch_[base + k]].node->name);
    }
  }

  // Subtrees holding an unreadable folder first, then the other ones kept
  // visible, then the rest; larger first inside each group; then by name, so
  // that equal sizes keep their order from one snapshot to the next.
  bool sorts_before(std::uint32_t a, std::uint32_t b) const {
    const Sized& x = sized_[a];
    const Sized& y = sized_[b];
    bool x_clean = x.unreadable_count == 0, y_clean = y.unreadable_count == 0;
    if (x_clean != y_clean) return !x_clean;
    if (x.keep_visible != y.keep_visible) return x.keep_visible;
    if (x.total != y.total) return x.total > y.total;
    return x.node->name < y.node->name;
  }

  const std::vector<Sized>& sized_;
  Cut cut_;
  std::vector<std::uint32_t> scratch_;
};

// JSON text of a string that is valid UTF-8, escaped as nlohmann's dump()
// escapes it (no ASCII-only output).
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.substr(plain));
  out.push_back('"');
}

void append_field(std::string& out, std::string_view key_with_quotes_and_colon, std::uint64_t v) {
  out.append(key_with_quotes_and_colon);
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes always hold a 64-bit number
  out.append(buf, end);
}

void append_field(std::string& out, std::string_view key_with_quotes_and_colon, bool v) {
  out.append(key_with_quotes_and_colon);
  out.append(v ? "true" : "false");
}

void append_node(std::string& out, const TreeSnapshot& s) {
  out.append("{\"name\":");
  // A snapshot's names are UTF-8 already; one built by hand may not be.
  if (util::is_valid_utf8(s.name))
    append_escaped(out, s.name);
  else
    append_escaped(out, util::utf8_lossy(s.name));
  append_field(out, ",\"self_size\":", s.self_size);
  append_field(out, ",\"total_size\":", s.total_size);
  append_field(out, ",\"unreadable_count\":", s.unreadable_count);
  append_field(out, ",\"protected_count\":", s.protected_count);
  append_field(out, ",\"unreadable\":", s.unreadable);
  append_field(out, ",\"privacy_protected\":", s.privacy_protected);
  append_field(out, ",\"is_file\":", s.is_file);
  append_field(out, ",\"file_count\":", s.file_count);
  append_field(out, ",\"files_size\":", s.files_size);
  append_field(out, ",\"hidden_count\":", s.hidden_count);
  append_field(out, ",\"hidden_size\":", s.hidden_size);
  out.append(",\"children\":[");
  for (std::size_t i = 0; i < s.children.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_node(out, s.children[i]);
  }
  out.push_back(']');
  if (!s.name_bytes.empty()) {
    // Hex digits: nothing to escape.
    out.append(",\"name_bytes\":\"");
    out.append(s.name_bytes);
    out.push_back('"');
  }
  out.push_back('}');
}

}  // namespace

MeasuredSnapshot Tree::to_snapshot_measured(const std::optional<SnapshotLimits>& limits,
                                            const std::optional<std::string>& path) const {
  Cut cut{kDefaultSnapshotDepth, kDefaultSnapshotChildren, 0};
  if (limits) {
    cut.max_depth = limits->max_depth.value_or(kDefaultSnapshotDepth);
    cut.max_children = limits->max_children.value_or(kDefaultSnapshotChildren);
  }

  std::vector<Sized> sized =
      compute_sizes(root_.load(), snapshot_nodes_hint_.load(std::memory_order_relaxed));
  snapshot_nodes_hint_.store(sized.size(), std::memory_order_relaxed);

  MeasuredSnapshot out;
  if (path) {
    auto parts = path::components(*path);
    out.measured_size = measured_size(sized, std::span<const std::string_view>(parts));
  }
  cut.min_size = std::min(sized[0].total / 1000, kSnapshotMinSizeCap);
  out.snapshot = SnapshotWriter(sized, cut).write(0, 0);
  return out;
}

void to_json(nlohmann::ordered_json& j, const TreeSnapshot& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = util::is_valid_utf8(s.name) ? s.name : util::utf8_lossy(s.name);
  j["self_size"] = s.self_size;
  j["total_size"] = s.total_size;
  j["unreadable_count"] = s.unreadable_count;
  j["protected_count"] = s.protected_count;
  j["unreadable"] = s.unreadable;
  j["privacy_protected"] = s.privacy_protected;
  j["is_file"] = s.is_file;
  j["file_count"] = s.file_count;
  j["files_size"] = s.files_size;
  j["hidden_count"] = s.hidden_count;
  j["hidden_size"] = s.hidden_size;
  auto& children = j["children"] = nlohmann::ordered_json::array();
  for (const TreeSnapshot& child : s.children) {
    nlohmann::ordered_json c;
    to_json(c, child);
    children.push_back(std::move(c));
  }
  if (!s.name_bytes.empty()) j["name_bytes"] = s.name_bytes;
}

void append_json(std::string& out, const TreeSnapshot& snapshot) { append_node(out, snapshot); }

}  // namespace disk
