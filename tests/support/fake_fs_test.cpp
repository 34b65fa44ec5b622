/*
 * Exercises the in-memory fake file system directly: links resolve as on a real disk, injected
 * errors and throws surface where they were set, and a gated listing finishes only after release.
 */
#include "support/fake_fs.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(FakeFs, ListsAndResolvesLinks) {
  test::FakeFs fake;
  fake.add_file("/a/b/file", 8192);
  // The relative target resolves against the link's folder /a, giving /a/b.
  fake.add_symlink("/a/link", "b");
  fake.add_hard_link("/a/b/file", "/a/twin");

  auto listed = fake.read_dir("/a");
  ASSERT_TRUE(listed);
  // Three entries: b, made as a parent by add_file, plus link and twin.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_TRUE(fake.symlink_metadata("/a/link")->is_symlink);
  EXPECT_TRUE(fake.metadata("/a/link")->is_dir);
  EXPECT_EQ(*fake.canonicalize("/a/link/file"), "/a/b/file");
  EXPECT_EQ(fake.metadata("/a/twin")->ino, fake.metadata("/a/b/file")->ino);
  EXPECT_EQ(fake.metadata("/a/b/file")->nlink, 2u);
}

TEST(FakeFs, InjectedFaults) {
  test::FakeFs fake;
  fake.add_dir("/r/locked");
  fake.add_file("/r/bad", 1);
  fake.add_dir("/r/boom");
  fake.fail_listing("/r/locked", EACCES);
  fake.fail_entry("/r/bad", EIO);
  fake.throw_on_listing("/r/boom");

  EXPECT_EQ(fake.read_dir("/r/locked").error().os_code(), EACCES);
  auto listed = fake.read_dir("/r");
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) {
    if (e.name == "bad") {
      EXPECT_EQ(e.metadata.error().os_code(), EIO);
    }
  }
  EXPECT_THROW((void)fake.read_dir("/r/boom"), std::runtime_error);
}

TEST(FakeFs, BlockedListingWaitsForRelease) {
  test::FakeFs fake;
  fake.add_dir("/slow");
  auto gate = fake.block_listing("/slow");
  std::thread t([&] { EXPECT_TRUE(fake.read_dir("/slow")); });
  // Releasing only after the thread parks makes the test cover the blocking path; a gate released
  // first would let the listing pass straight through.
  ASSERT_TRUE(gate->wait_until_waiting(1, std::chrono::seconds(5)));
  gate->release();
  t.join();
}

}  // namespace
