// The rules by which an administrator's tree becomes nodes while reusing
// the user's own: cases the whole-scan graft tests do not reach.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "disk/admin_graft.h"

namespace {

// Builds an administrator's entry whose size tells it apart from a user node: 4096 when read, 0
// when refused, never the user's 1.
disk::AdminTree admin(std::string name, std::uint64_t inode, bool unreadable = false,
                      std::vector<disk::AdminTree> children = {}) {
  disk::AdminTree t;
  t.name = std::move(name);
  t.inode = inode;
  t.self_size = unreadable ? 0 : 4096;
  t.unreadable = unreadable;
  t.children = std::move(children);
  return t;
}

// User nodes always have self_size 1, so a size of 0 or 4096 on a result shows that it was built
// from the administrator's tree rather than reused.
disk::NodePtr user(std::string name, std::uint64_t inode, bool unreadable, bool was_unreadable,
                   bool is_file, std::vector<disk::NodePtr> children = {}) {
  auto n = std::make_shared<disk::Node>();
  n->name = std::move(name);
  n->inode = inode;
  n->unreadable = unreadable;
  n->was_unreadable = was_unreadable;
  n->is_file = is_file;
  n->self_size = 1;
  // The slots are sized first and then each one is filled with store(), the same way the tests
  // read them back with load().
  n->children = std::vector<disk::Slot>(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) n->children[i].store(children[i]);
  return n;
}

TEST(IntoNode, RulesForOneFolder) {
  struct Case {
    std::string name;
    disk::AdminTree tree;
    disk::NodePtr current;
    bool keeps_current;
    bool was_unreadable;  // of the new node, when one is built
  };
  // The current node is kept in one case only: the administrator refused a folder, not a file,
  // that the user read, at the same inode. Otherwise a new node is built, and was_unreadable
  // carries over only when the inodes match and the user's node was refused or already marked.
  const Case cases[] = {
      {"no current node", admin("d", 5), nullptr, false, false},
      {"no current node, administrator refused too", admin("d", 5, true), nullptr, false, false},
      {"user refused, administrator read it", admin("d", 5), user("d", 5, true, false, false),
       false, true},
      {"marked earlier, measured again", admin("d", 5), user("d", 5, false, true, false), false,
       true},
      {"both read it", admin("d", 5), user("d", 5, false, false, false), false, false},
      {"administrator refused a folder the user read", admin("d", 5, true),
       user("d", 5, false, false, false), true, false},
      {"both refused", admin("d", 5, true), user("d", 5, true, false, false), false, true},
      {"administrator refused, the user's node is a file", admin("d", 5, true),
       user("d", 5, false, false, true), false, false},
      {"replaced on disk, administrator refused", admin("d", 6, true),
       user("d", 5, false, false, false), false, false},
      {"replaced on disk after being unreadable", admin("d", 6), user("d", 5, true, true, false),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk::NodePtr out = disk::into_node(c.tree, c.current);
    ASSERT_TRUE(out);
    // A kept node is checked by identity alone. Its fields are the user's, such as self_size 1,
    // not the tree's.
    if (c.keeps_current) {
      EXPECT_EQ(out, c.current);
      continue;
    }
    // A new node must take its inode, its unreadable flag and its size from the administrator's
    // tree, never from the user's node.
    EXPECT_NE(out, c.current);
    EXPECT_EQ(out->inode, c.tree.inode);
    EXPECT_EQ(out->unreadable, c.tree.unreadable);
    EXPECT_EQ(out->self_size, c.tree.self_size);
    EXPECT_EQ(out->was_unreadable, c.was_unreadable);
  }
}

TEST(IntoNode, ChildrenMatchByNameOnlyUnderAMatchedFolder) {
  auto kept = user("kept", 11, false, false, false);
  auto locked = user("locked", 12, true, false, false);
  auto current = user("/r", 0, false, false, false, {kept, locked});
  auto tree = admin("/r", 0, false,
                    {admin("locked", 12), admin("kept", 11, true), admin("new", 13, true)});

  disk::NodePtr out = disk::into_node(tree, current);
  ASSERT_EQ(out->children.size(), 3u);
  // The user listed "kept" first, but the result follows the tree's order: locked, kept, new.
  EXPECT_EQ(out->children[0].load()->name, "locked") << "the administrator's order";
  EXPECT_TRUE(out->children[0].load()->was_unreadable);
  // "kept" was refused by the administrator and read by the user, so the user's node itself is
  // reused under the matched folder.
  EXPECT_EQ(out->children[1].load(), kept);
  EXPECT_TRUE(out->children[2].load()->unreadable) << "no match for a new name";

  // Under a folder with another inode nothing below is matched either.
  auto moved = disk::into_node(admin("/r", 99, false, {admin("kept", 11, true)}), current);
  // The tree's root is at inode 99 while the current root is at 0. Even "kept", which has the same
  // name and inode 11, is not reused here, and the refused entry comes out as a new unreadable
  // node.
  ASSERT_EQ(moved->children.size(), 1u);
  EXPECT_NE(moved->children[0].load(), kept);
  EXPECT_TRUE(moved->children[0].load()->unreadable);
}

// The administrator's tree writes names as text; a name that is not UTF-8
// reads like its twin there. Each keeps its own bytes and its own node.
TEST(IntoNode, NamesThatAreNotUtf8KeepTheirBytesAndMatchByInode) {
  // Both latin and real are written as `shown` in the tree. Only their inodes (21 and 22) tell
  // them apart.
  const std::string shown = "photos\xEF\xBF\xBD";
  auto latin = user("photos\xe9", 21, false, false, false);
  auto real = user(shown, 22, false, false, false);
  auto locked = user("locked\xe9", 23, true, false, false);
  auto current = user("/r", 0, false, false, false, {latin, real, locked});
  auto tree = admin("/r", 0, false,
                    {admin(shown, 22, true), admin(shown, 21, true),
                     admin("locked\xEF\xBF\xBD", 23), admin("new\xEF\xBF\xBD", 24)});

  disk::NodePtr out = disk::into_node(tree, current);
  ASSERT_EQ(out->children.size(), 4u);
  // Each tree entry takes the user node with its own inode, whatever order the tree lists them in.
  EXPECT_EQ(out->children[0].load(), real);
  EXPECT_EQ(out->children[1].load(), latin);
  disk::NodePtr measured = out->children[2].load();
  // A new node still keeps the user's name bytes. It is marked was_unreadable because the user was
  // refused where the administrator read the folder.
  EXPECT_EQ(measured->name, "locked\xe9");
  EXPECT_TRUE(measured->was_unreadable);
  EXPECT_FALSE(measured->unreadable);
  EXPECT_EQ(out->children[3].load()->name, "new\xEF\xBF\xBD") << "no bytes to keep";

  // Two links of one file, one name of each kind: each node is taken once.
  const std::string big = "big\xEF\xBF\xBD";
  // Two file nodes at inode 31 are written with one text name in the tree, so neither the inode
  // nor the name can tell them apart.
  auto links = user("/r", 0, false, false, false,
                    {user("big\xe9", 31, false, false, true), user(big, 31, false, false, true)});
  // admin() has no parameter for files, so is_file is set here on the tree it returns.
  auto file = [&] {
    auto t = admin(big, 31);
    t.is_file = true;
    return t;
  };
  disk::NodePtr linked = disk::into_node(admin("/r", 0, false, {file(), file()}), links);
  ASSERT_EQ(linked->children.size(), 2u);
  // The names are compared as a set: each user node is taken once, but the test does not fix which
  // entry gets which name.
  EXPECT_EQ((std::set<std::string>{linked->children[0].load()->name, linked->children[1].load()->name}),
            (std::set<std::string>{"big\xe9", big}));
}

}  // namespace
