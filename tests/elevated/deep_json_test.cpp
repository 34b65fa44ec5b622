// The helper's answer for a tree as deep as any user can make one is
// written, read back and dropped without a stack frame per level.
#include <string>

#include <gtest/gtest.h>

#include "elevated/measured.h"
#include "support/small_stack.h"

namespace {

TEST(DeepResults, AChainOf100000FoldersGoesThroughTheExchangeFile) {
  static constexpr int kLevels = 100'000;
  test::on_small_stack([] {
    fs::AdminTree top;
    top.name = "/deep";
    fs::AdminTree* at = &top;
    for (int i = 0; i < kLevels; ++i) {
      at->children.resize(1);
      at = &at->children[0];
      at->name = "a";
      at->self_size = 2;
      at->inode = static_cast<std::uint64_t>(i) + 1;
    }
    at->unreadable = true;
    const std::uint64_t total = 2u * kLevels;
    ASSERT_EQ(top.total_size(), total);

    const std::string text = elevated::results_to_json({fs::Measured{"/deep", total, std::move(top)}});
    auto read = elevated::parse_results(text);
    ASSERT_TRUE(read) << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    const fs::Measured& m = read->front();
    EXPECT_EQ(m.size, total);
    ASSERT_TRUE(m.tree);
    EXPECT_EQ(m.tree->total_size(), total);
    // The bottom arrived whole.
    const fs::AdminTree* bottom = &*m.tree;
    int depth = 0;
    while (!bottom->children.empty()) {
      bottom = &bottom->children[0];
      ++depth;
    }
    EXPECT_EQ(depth, kLevels);
    EXPECT_TRUE(bottom->unreadable);
    EXPECT_EQ(bottom->inode, static_cast<std::uint64_t>(kLevels));
  });
}

}  // namespace
