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

}  // namespace path

// The path's text in double quotes with special characters escaped (control
// characters, quotes, backslashes and bytes that are not UTF-8), as error
// texts and log fields show paths.
std::string quoted(std::string_view path);

namespace detail {

template <typename Op>
auto walk_slot(const Slot& slot, std::span<const std::string_view> rest, Op& op)
    -> std::invoke_result_t<Op&, const Slot&> {
  NodePtr node = slot.load();
  auto used = path::strip_prefix(node->name, rest);
  if (!used) return std::nullopt;
  rest = rest.subspan(*used);
  if (rest.empty()) return op(slot);
  std::invoke_result_t<Op&, const Slot&> found;
  visit_children_named(*node, rest.front(), [&](const Slot& child) {
    found = walk_slot(child, rest, op);
    return found.has_value();
  });
  return found;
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

// The same walk with the path already split.
template <typename Op>
auto find_slot_by_components(const Slot& slot, std::span<const std::string_view> parts, Op&& op)
    -> std::invoke_result_t<Op&, const Slot&> {
  return detail::walk_slot(slot, parts, op);
}

}  // namespace disk
