// Paths as the tree compares them: raw bytes, split into components; no
// symbolic link is followed and ".." is an ordinary component.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "disk/node.h"

namespace disk {

namespace path {

// The components of `p`: a leading "/" is one component; repeated and
// trailing separators and interior "." components are dropped (a leading "."
// of a relative path is kept).
std::vector<std::string_view> components(std::string_view p);

// Whether two paths have the same components.
bool same(std::string_view a, std::string_view b);

// `dir` joined with one file name.
std::string join(std::string_view dir, std::string_view name);

// How many leading components of `rest` the node name `name` matches, or
// none when `rest` does not begin with it.
std::optional<std::size_t> strip_prefix(std::string_view name,
                                        std::span<const std::string_view> rest);

// Whether a name of raw bytes is written as the text `text` wherever names
// go out as text (bytes that are not UTF-8 read U+FFFD there).
bool written_as(std::string_view bytes, std::string_view text);

}  // namespace path

// The path's text in double quotes with special characters escaped (control
// characters, quotes, backslashes and bytes that are not UTF-8), as error
// texts and log fields show paths.
std::string quoted(std::string_view path);

namespace detail {

// The slots of `node` that may hold a child named `name`, in children order.
std::vector<const Slot*> slots_named(const Node& node, std::string_view name);

// The walk of find_slot_by_path, depth first with a list of its own instead
// of the stack, so a path as deep as the tree costs no stack frame per
// level. With `passed`, the nodes the answer's path went through (the
// answer's own node excluded), from the top down.
template <typename Op>
auto walk_slot(const Slot& slot, std::span<const std::string_view> parts, Op& op,
               std::vector<NodePtr>* passed = nullptr) -> std::invoke_result_t<Op&, const Slot&> {
  using Answer = std::invoke_result_t<Op&, const Slot&>;
  struct Frame {
    NodePtr node;                         // keeps its child slots alive
    std::size_t used;                     // components of `parts` matched down to it
    std::vector<const Slot*> candidates;  // its children that may match the next one
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  // Tries one slot: answers the op's answer there, or pushes its frame.
  auto enter = [&](const Slot& at, std::size_t used_above) -> Answer {
    NodePtr node = at.load();
    auto used = path::strip_prefix(node->name, parts.subspan(used_above));
    if (!used) return std::nullopt;
    const std::size_t used_now = used_above + *used;
    if (used_now == parts.size()) {
      Answer answer = op(at);
      if (answer && passed) {
        passed->clear();
        for (const Frame& f : frames) passed->push_back(f.node);
      }
      return answer;
    }
    auto candidates = slots_named(*node, parts[used_now]);
    frames.push_back(Frame{std::move(node), used_now, std::move(candidates)});
    return std::nullopt;
  };
  if (Answer answer = enter(slot, 0)) return answer;
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next == top.candidates.size()) {
      frames.pop_back();
      continue;
    }
    const Slot* child = top.candidates[top.next++];
    if (Answer answer = enter(*child, top.used)) return answer;
  }
  return std::nullopt;
}

}  // namespace detail

// Walks from `slot` down to the slot of `path` and answers `op(slot)` there;
// none when the path has no node. `op` answers a std::optional of its result.
// The slot's node name is taken as a leading prefix of the path, so from the
// root slot any path below the root matches.
template <typename Op>
auto find_slot_by_path(const Slot& slot, std::string_view path, Op&& op)
    -> std::invoke_result_t<Op&, const Slot&> {
  auto parts = path::components(path);
  return detail::walk_slot(slot, std::span<const std::string_view>(parts), op);
}

// The same walk with the path already split; with `passed`, also the nodes
// the found path goes through, from the top down, its own node excluded.
template <typename Op>
auto find_slot_by_components(const Slot& slot, std::span<const std::string_view> parts, Op&& op,
                             std::vector<NodePtr>* passed = nullptr)
    -> std::invoke_result_t<Op&, const Slot&> {
  return detail::walk_slot(slot, parts, op, passed);
}

}  // namespace disk
