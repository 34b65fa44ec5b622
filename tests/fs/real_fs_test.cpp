/*
 * Exercises fs::RealFs against real files in scratch folders. The tests cover sizes taken from
 * allocated blocks, the split between metadata, which follows links, and symlink_metadata and
 * listings, which do not, and the per-thread count of opened listings. They also cover sampling
 * with a limit and a more flag, and errno kept through failures. Further tests check that paths
 * holding a NUL byte are refused with EINVAL before anything else runs, that measure_as_admin
 * reaches its injected launcher only after that check, that paths past PATH_MAX are reached folder
 * by folder, and how open and trash behave through the desktop's launchers and trash.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "fs/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

namespace {

namespace stdfs = std::filesystem;

// Returns a pointer into `entries`, valid only while that vector lives unchanged; nullptr when no
// entry has the name, and the first match when names repeat.
const fs::DirEntry* find(const std::vector<fs::DirEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const fs::DirEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

// The size is the space allocated, st_blocks times 512, not the length: the sparse file is 1 GiB
// long but holds one written 4 KiB block.
TEST(RealFs, AllocatedSizeIsBlocksTimes512) {
  test::TempDir dir;
  std::string dense = dir.write("dense", 10000);
  // A sparse file: 1 GiB long, one 4 KiB block written in the middle.
  std::string sparse = dir / "sparse";
  {
    int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    // 512 << 20 puts the block at 512 MiB, inside the 1 GiB length that ftruncate sets below, so
    // everything around it stays unallocated.
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 512 << 20), 4096);
    ASSERT_EQ(::ftruncate(fd, 1 << 30), 0);
    ::fsync(fd);
    ::close(fd);
  }
  fs::RealFs real;
  for (const std::string& p : {dense, sparse}) {
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    auto md = real.metadata(p);
    ASSERT_TRUE(md);
    // st_blocks counts 512-byte units whatever the file system's own block size, hence the fixed
    // factor.
    EXPECT_EQ(md->size, static_cast<std::uint64_t>(st.st_blocks) * 512) << p;
    EXPECT_EQ(md->ino, st.st_ino);
    EXPECT_EQ(md->dev, st.st_dev);
    EXPECT_EQ(md->nlink, 1u);
  }
  // 1u << 20 is 1 MiB, far under the 1 GiB length, so a size read from st_size would fail here.
  EXPECT_LT(real.metadata(sparse)->size, 1u << 20) << "a sparse file counts what it allocates";

  auto listed = real.read_dir(dir.path());
  ASSERT_TRUE(listed);
  ASSERT_NE(find(*listed, "sparse"), nullptr);
  // A listing must report the same allocated size for an entry as metadata() does for its path.
  EXPECT_EQ(find(*listed, "sparse")->metadata->size, real.metadata(sparse)->size);
}

TEST(RealFs, SymlinksFollowedOnlyByMetadata) {
  test::TempDir dir;
  dir.mkdir("target/inner");
  std::string link = dir.symlink(dir / "target", "link");
  fs::RealFs real;

  auto listed = real.read_dir(dir.path());
  ASSERT_TRUE(listed);
  const fs::DirEntry* entry = find(*listed, "link");
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->metadata);
  EXPECT_TRUE(entry->metadata->is_symlink);
  EXPECT_FALSE(entry->metadata->is_dir);

  auto followed = real.metadata(link);
  ASSERT_TRUE(followed);
  EXPECT_TRUE(followed->is_dir);
  EXPECT_FALSE(followed->is_symlink);

  auto itself = real.symlink_metadata(link);
  ASSERT_TRUE(itself);
  EXPECT_TRUE(itself->is_symlink);

  // canonicalize resolves the link before applying "..", so link/inner/.. ends at target, not at
  // the scratch folder.
  EXPECT_EQ(*real.canonicalize(link + "/inner/.."), dir / "target");
}

TEST(RealFs, OneListingCountedPerOpenedFolder) {
  test::TempDir dir;
  dir.mkdir("empty");
  std::string file = dir.write("file", 10);
  fs::RealFs real;

  // The counter is per thread, so a before-and-after reading isolates this test's own listings.
  auto before = fs::standard_listings_on_this_thread();
  auto empty = real.read_dir(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // An empty folder still counts: one per opened folder, whatever it holds.
  EXPECT_EQ(fs::standard_listings_on_this_thread(), before + 1);

  auto not_dir = real.read_dir(file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().os_code(), ENOTDIR);
  auto missing = real.read_dir(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_kind(err::Kind::NotFound));
  EXPECT_EQ(fs::standard_listings_on_this_thread(), before + 1) << "failed opens are not counted";

  ASSERT_TRUE(real.sample_dir(dir.path(), 10));
  EXPECT_EQ(fs::standard_listings_on_this_thread(), before + 1) << "samples are not counted";
}

TEST(RealFs, ListsLargeFoldersWhole) {
  test::TempDir dir;
  // Enough long names to need several getdents64 calls.
  for (int i = 0; i < 3000; ++i) dir.write(std::string(120, 'n') + std::to_string(i), 0);
  // The count must come out exactly 3000, so an entry dropped or repeated between reads fails it,
  // and each entry must carry metadata.
  fs::RealFs real;
  auto listed = real.read_dir(dir.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 3000u);
  for (const auto& e : *listed) EXPECT_TRUE(e.metadata) << e.name;
}

TEST(RealFs, SampleDirLimitAndMoreFlag) {
  // Each row gives files made, limit, entries expected and whether more is set: 4 files with limit
  // 3 give 3 and more; limit 0 gives none, with more set only when files exist.
  struct Case {
    int files;
    std::size_t limit;
    std::size_t want_entries;
    bool want_more;
  } cases[] = {
      {3, 3, 3, false},
      {4, 3, 3, true},
      {2, 0, 0, true},
      {0, 0, 0, false},
  };
  fs::RealFs real;
  for (const auto& c : cases) {
    test::TempDir dir;
    for (int i = 0; i < c.files; ++i) dir.write("f" + std::to_string(i), 1);
    auto sample = real.sample_dir(dir.path(), c.limit);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->entries.size(), c.want_entries) << c.files << "/" << c.limit;
    EXPECT_EQ(sample->more, c.want_more) << c.files << "/" << c.limit;
  }
  // A missing folder is an error, not an empty sample.
  EXPECT_FALSE(real.sample_dir("/definitely/not/here", 3));
}

TEST(RealFs, PermissionDeniedListingKeepsItsErrno) {
  test::TempDir dir;
  std::string locked = dir.mkdir("locked");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(locked.c_str(), 0);
  // Reports the errno it met as its exit status.
  EXPECT_EQ(test::exit_status_unprivileged([&] {
              // Runs in a child without privileges, since root passes permission checks; 201 marks
              // success or an error without an os code, neither equal to EACCES.
              auto listed = fs::RealFs().read_dir(locked);
              return listed ? 0 : listed.error().os_code().value_or(201);
            }),
            EACCES);
}

// A NUL byte would cut the path short at the system call, so the call
// would reach another, real object: every operation refuses it instead.
TEST(RealFs, APathWithANulByteIsRefusedWithEinvalByEveryOperation) {
  test::TempDir dir;
  const std::string data = dir.mkdir("data");
  // HOME and XDG_DATA_HOME point into the scratch folder, so a trash that went ahead would land
  // under `data`, where the checks below look.
  test::ScopedEnv data_env("XDG_DATA_HOME", data.c_str());
  test::ScopedEnv home_env("HOME", dir.path().c_str());
  const std::string victim = dir.write("victim", 100);
  // The explicit length keeps the NUL and the bytes after it; a plain literal would stop at the
  // NUL.
  const std::string nul("\0zzz", 4);
  const std::string cut_file = victim + nul;        // "victim" once cut
  const std::string cut_dir = dir.path() + nul;     // the scratch folder once cut
  fs::RealFs real;
  // Success maps to nullopt, so a call that wrongly succeeded fails the EINVAL comparison.
  auto code = [](const auto& result) -> std::optional<int> {
    if (result) return std::nullopt;
    return result.error().os_code();
  };

  const auto listings = fs::standard_listings_on_this_thread();
  EXPECT_EQ(code(real.metadata(cut_file)), EINVAL);
  EXPECT_EQ(code(real.symlink_metadata(cut_file)), EINVAL);
  EXPECT_EQ(code(real.canonicalize(cut_file)), EINVAL);
  EXPECT_EQ(code(real.read_dir(cut_dir)), EINVAL);
  EXPECT_EQ(code(real.sample_dir(cut_dir, 5)), EINVAL);
  EXPECT_EQ(code(real.measure_as_admin({dir.path(), cut_dir})), EINVAL);
  // No listing may be counted, because the refusal comes before any folder is opened.
  EXPECT_EQ(fs::standard_listings_on_this_thread(), listings);
  EXPECT_EQ(real.is_network(cut_dir), std::nullopt);
  EXPECT_EQ(real.storage("/" + nul), std::nullopt) << "\"/\" is a mount point once cut";

  // trash and open report errors as text, so the expected text is the display of an EINVAL error.
  const std::string einval = err::Error::from_errno(EINVAL).display();
  auto trashed = real.trash(cut_file);
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error(), einval);
  EXPECT_TRUE(stdfs::exists(victim)) << "the item the cut path names stays where it is";
  EXPECT_FALSE(stdfs::exists(data + "/Trash/files/victim"));
  auto opened = real.open(cut_file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), einval);
}

// The administrator re-measure runs through the launcher the RealFs was
// built with, only after every path passed the check; without one it fails.
TEST(RealFs, AdminMeasureGoesThroughTheGivenLauncherAfterThePathCheck) {
  test::TempDir dir;
  std::vector<std::vector<std::string>> asked;
  // The launcher records each batch it is handed and reports every path as 4096 bytes with a
  // one-node tree, so the test sees whether, and with what, it was called.
  fs::RealFs real([&](const std::vector<std::string>& paths) -> err::Result<std::vector<fs::Measured>> {
    asked.push_back(paths);
    std::vector<fs::Measured> out;
    for (const auto& p : paths) {
      out.push_back({p, 4096, fs::AdminTree{.name = p, .self_size = 4096, .children = {}}});
    }
    return out;
  });

  const std::string cut_dir = dir.path() + std::string("\0x", 2);
  // One bad path refuses the whole batch, the valid first path included.
  auto refused = real.measure_as_admin({dir.path(), cut_dir});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), EINVAL);
  EXPECT_TRUE(asked.empty()) << "no helper is started for a refused path";

  const std::vector<std::string> paths{dir.path(), dir.path() + "/sub"};
  auto measured = real.measure_as_admin(paths);
  ASSERT_TRUE(measured) << measured.error().display();
  // Exactly one launch, with the paths in the order given.
  ASSERT_EQ(asked, std::vector<std::vector<std::string>>{paths});
  ASSERT_EQ(measured->size(), 2u);
  EXPECT_EQ((*measured)[1].path, paths[1]);
  EXPECT_EQ((*measured)[1].size, 4096u);

  // A RealFs built without a launcher fails with this fixed message.
  auto none = fs::RealFs().measure_as_admin({dir.path()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "the administrator helper is not available");
}

// Deep node_modules trees and backups hold paths longer than PATH_MAX; each
// operation reaches them folder by folder instead of failing.
TEST(RealFs, PathsLongerThanPathMaxWork) {
  test::TempDir dir;
  // The level count assumes 13 bytes per level for the repeated name and its slash, so the path
  // passes twice PATH_MAX, as the next assertion checks; with PATH_MAX 4096 that is 2*4096/13+10 =
  // 640 levels.
  const std::string deep = dir.chain("top", "node_modules", 2 * PATH_MAX / 13 + 10);
  ASSERT_GT(deep.size(), 2u * PATH_MAX);
  dir.write_deep(deep + "/file", 20'000);
  {
    // A link at the bottom, made relative to the deepest folder.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The link is made by walking with openat one component at a time, since the whole path is too
    // long for a single call.
    for (std::string rest = deep.substr(dir.path().size() + 1); !rest.empty();) {
      std::size_t slash = rest.find('/');
      std::string part = rest.substr(0, slash);
      // The last component has no slash, so rest becomes empty and the loop ends holding the
      // deepest folder.
      rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(next, 0);
      fd = next;
    }
    // The relative target "file" resolves inside the deepest folder itself.
    ASSERT_EQ(::symlinkat("file", fd, "link"), 0);
    ::close(fd);
  }
  fs::RealFs real;

  auto listed = real.read_dir(deep);
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 2u);
  const fs::DirEntry* file = find(*listed, "file");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->metadata);
  // At least 20000 because the size is allocated blocks, which round up from the bytes written.
  EXPECT_GE(file->metadata->size, 20'000u);

  auto md = real.metadata(deep + "/file");
  ASSERT_TRUE(md) << md.error().display();
  EXPECT_EQ(md->ino, file->metadata->ino);
  EXPECT_EQ(md->size, file->metadata->size);
  auto followed = real.metadata(deep + "/link");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->ino, md->ino);
  auto link = real.symlink_metadata(deep + "/link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->is_symlink);
  // A trailing slash must still resolve to the folder.
  auto folder = real.metadata(deep + "/");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);

  // A limit of 1 over the file and the link returns one entry with more set.
  auto sample = real.sample_dir(deep, 1);
  ASSERT_TRUE(sample) << sample.error().display();
  EXPECT_EQ(sample->entries.size(), 1u);
  EXPECT_TRUE(sample->more);
  ASSERT_TRUE(sample->entries[0].metadata);

  auto missing = real.read_dir(deep + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_kind(err::Kind::NotFound));
  auto not_dir = real.read_dir(deep + "/file");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().os_code(), ENOTDIR);
}

// These queries have no answer on this platform: each comes back empty.
TEST(RealFs, InterfaceDefaultsAnswerNothing) {
  fs::RealFs real;
  EXPECT_FALSE(real.last_opened("/"));
  EXPECT_FALSE(real.volume_used_bytes("/"));
  EXPECT_FALSE(real.app_location("org.example.App"));
  EXPECT_TRUE(real.mounts().empty());
  EXPECT_TRUE(real.firmlinks().empty());
}

TEST(RealFs, OpenAcceptsOnlyPathsWebAddressesAndTheSteamLibraryLink) {
  // Absolute paths and http, https in any letter case and mailto addresses pass; relative paths,
  // file and script addresses, an empty string and an option such as -n are refused, and of that
  // client's links only the exact lowercase library link passes.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"/home/user/file.txt", true}, {"https://example.org/x", true},
      {"HTTP://example.org", true},  {"mailto:someone@example.org", true},
      {"relative/path", false},      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"", false},
      {"-n", false},
      // The Steam client's library link, exactly; no other of its links.
      {"steam://open/games", true},  {"steam://run/730", false},
      {"steam://open/games/x", false}, {"STEAM://open/games", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fs::is_openable(c.text), c.ok) << c.text;
  // An ftp address is outside the accepted set, so open refuses it with a non-empty message.
  auto refused = fs::RealFs().open("ftp://example.org");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST(RealFs, OpenReportsTheLastLauncherError) {
  // No desktop and no xdg-open on PATH: every launcher fails.
  test::TempDir dir;
  // PATH set to an empty scratch folder finds no xdg-open, and with DISPLAY and WAYLAND_DISPLAY
  // cleared there is no session, so the error must name xdg-open.
  test::ScopedEnv path_env("PATH", dir.path().c_str());
  test::ScopedEnv display_env("DISPLAY", nullptr);
  test::ScopedEnv wayland_env("WAYLAND_DISPLAY", nullptr);
  auto opened = fs::RealFs().open(dir.write("doc.txt", 3));
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("xdg-open"), std::string::npos) << opened.error();
}

TEST(RealFs, TrashMovesIntoTheFreedesktopTrash) {
  test::TempDir dir;
  // GLib reads the data folder once per process; set it before any GIO call.
  std::string data = dir.mkdir("data");
  // The item must end under XDG_DATA_HOME as Trash/files/<name>, with Trash/info/<name>.trashinfo
  // beside it.
  test::ScopedEnv data_env("XDG_DATA_HOME", data.c_str());
  test::ScopedEnv home_env("HOME", dir.path().c_str());
  std::string victim = dir.write("victim.txt", 100);

  auto trashed = fs::RealFs().trash(victim);
  ASSERT_TRUE(trashed) << trashed.error();
  EXPECT_FALSE(stdfs::exists(victim));
  EXPECT_TRUE(stdfs::exists(data + "/Trash/files/victim.txt"));
  EXPECT_TRUE(stdfs::exists(data + "/Trash/info/victim.txt.trashinfo"));

  // Trashing an item that does not exist fails with a non-empty message.
  auto missing = fs::RealFs().trash(dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
