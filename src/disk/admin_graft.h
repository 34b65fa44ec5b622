// Converting between the tree nodes and the plain tree the administrator
// helper sends back.
#pragma once

#include "disk/admin_tree.h"
#include "disk/node.h"

namespace disk {

// The plain tree of `node` and everything below it (names as UTF-8 text,
// invalid bytes replaced; was_unreadable is not carried).
AdminTree from_node(const Node& node);

// Nodes for `tree`, reusing what the user's scan already has: a folder the
// administrator could not read but the user could (same inode) keeps the
// user's node; a matched folder that was unreadable before is marked
// was_unreadable; a folder with another inode takes the tree as it is.
NodePtr into_node(const AdminTree& tree, const NodePtr& current);

}  // namespace disk
