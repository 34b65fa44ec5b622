// The scan engine's public face: the tree model, the builder and scanner.
#pragma once

#include "disk/admin_graft.h"
#include "disk/admin_tree.h"
#include "disk/node.h"
#include "disk/path.h"
#include "disk/scan.h"
#include "disk/snapshot.h"
#include "disk/swappable.h"
#include "disk/tree_builder.h"
