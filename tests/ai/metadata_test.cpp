/*
 * Pins down what the metadata and review code sends about a scanned path: masked locations, masked
 * child names, a login hidden where it stands as a word, and capped piece and character counts.
 * The privacy tables run ai::metadata::location and ai::review::relative_location on the same
 * paths; the two mostly agree. The Inspect fixture pairs a snapshot tree with a fake file system
 * and an exclusion predicate, and its tests check how inspect picks, orders, sizes and flags an
 * item's children.
 */
#include "ai/metadata.h"

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai/privacy.h"
#include "ai/review.h"
#include "ai/snapshots.h"
#include "support/fake_fs.h"

namespace {

using test::dir_node;
using test::file_node;
const std::string kHome = "/home/ann";

// Every text about a path that leaves the machine goes through one masking
// pass; this table holds each shape of path that names a person, a drive or
// a server.
TEST(AiPrivacy, LocationsMaskUsersDrivesAndServers) {
  // Each path is checked against both functions; the home folder itself, a doubled slash and a
  // leading "//" are where their spellings part, as the rows show.
  struct Case {
    std::string path;
    std::string location;           // metadata location
    std::string relative;           // review location
  };
  const Case cases[] = {
      {"/home/ann", "~", "~/"},
      {"/home/ann/.cache/thumbnails", "~/.cache/thumbnails", "~/.cache/thumbnails"},
      {"/home/ann/media/x", "~/media/x", "~/media/x"},
      {"/home/bob/Videos", "/home/<user>/Videos", "/home/<user>/Videos"},
      {"/home/ann2", "/home/<user>", "/home/<user>"},
      {"/home//bob/x", "/home//<user>/x", "/home/<user>/x"},
      {"/Users/bob", "/Users/<user>", "/Users/<user>"},
      {"/media/ann/USB/photos", "/media/<user>/<volume>/photos", "/media/<user>/<volume>/photos"},
      {"/media/ann/My Disk/ф", "/media/<user>/<volume>/ф", "/media/<user>/<volume>/ф"},
      {"/run/media/ann/Ünïcode Stick/a", "/run/media/<user>/<volume>/a",
       "/run/media/<user>/<volume>/a"},
      {"/run/user/1000/gvfs/smb-share:server=nas.local,share=films/2020",
       "/run/user/<user>/gvfs/<server>/2020", "/run/\u2026/<user>/gvfs/<server>/2020"},
      {"/run/user/1000/gvfs/sftp:host=10.0.0.2,user=ann", "/run/user/<user>/gvfs/<server>",
       "/run/user/<user>/gvfs/<server>"},
      {"/run/user/1000/doc", "/run/user/<user>/doc", "/run/user/<user>/doc"},
      {"/net/fileserver/export/x", "/net/<server>/export/x", "/net/<server>/export/x"},
      {"/mnt/data/vm", "/mnt/<volume>/vm", "/mnt/<volume>/vm"},
      {"/mnt/Backup Drive", "/mnt/<volume>", "/mnt/<volume>"},
      {"/Volumes/Work/a", "/Volumes/<volume>/a", "/Volumes/<volume>/a"},
      {"//nas/films/2020", "//<server>/<share>/2020", "/<server>/<share>/2020"},
      {"/srv/mnt/net/x", "/srv/mnt/net/x", "/srv/mnt/net/x"},
      {"/", "/", "/"},
      {"/opt", "/opt", "/opt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The last argument is the login, left empty here so that only the folder rules act.
    EXPECT_EQ(ai::metadata::location(c.path, kHome, ""), c.location);
    EXPECT_EQ(ai::review::relative_location(c.path, kHome, ""), c.relative);
  }
}

// The parent decides the masking: a direct child of a folder that holds users, volumes or servers
// is sent as the placeholder, while a child one level further down, or of an ordinary folder,
// keeps its name. The last two rows show that every name is cleaned and cut: "a\nb" loses its
// newline and 100 letters become 80.
TEST(AiPrivacy, ChildNamesOfFoldersThatHoldPeopleAndDrives) {
  struct Case {
    std::string parent, name, sent;
  };
  const Case cases[] = {
      {"/home", "bob", "<user>"},
      {"/home", "ann", "<user>"},
      {"/Users", "bob", "<user>"},
      {"/media", "ann", "<user>"},
      {"/media/ann", "USB Stick", "<volume>"},
      {"/run/media/ann", "Ünïcode", "<volume>"},
      {"/mnt", "backup", "<volume>"},
      {"/net", "host", "<server>"},
      {"/run/user", "1000", "<user>"},
      {"/run/user/1000/gvfs", "smb-share:server=nas,share=x", "<server>"},
      {"/media/ann/USB", "photos", "photos"},
      {"/", "home", "home"},
      {"/home/ann", "bob", "bob"},  // the user's own folder: names as they are
      {"/srv", "a\nb", "ab"},
      {"/srv", std::string(100, 'n'), std::string(80, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent + " " + c.name);
    EXPECT_EQ(ai::metadata::child_name(c.parent, c.name, kHome, ""), c.sent);
  }
}

// In the fourth row each "alice" bounded by "/", "-", "_" or "." becomes "~". The three-letter
// login "ann" is still hidden while the two-letter "al" is not.
TEST(AiPrivacy, TheLoginNameIsHiddenWhereItStandsAsAWord) {
  struct Case {
    std::string login, text, sent;
  };
  const Case cases[] = {
      {"alice", "alice", "~"},
      {"alice", "backup-alice", "backup-~"},
      {"alice", "alice-holiday.mp4", "~-holiday.mp4"},
      {"alice", "~/backup-alice/alice_2019/alice.jpg", "~/backup-~/~_2019/~.jpg"},
      {"alice", "alice\u2019s photos (alice)", "~\u2019s photos (~)"},
      // Only part of a longer word: a letter or digit of any script joins it.
      {"alice", "malice.txt", "malice.txt"},
      {"alice", "alicent aliceb alice2 \u00e9alice", "alicent aliceb alice2 \u00e9alice"},
      {"ann", "ann-notes", "~-notes"},
      {"jo.doe", "jo.doe-files", "~-files"},
      // In any letter case.
      {"alice", "ALICE-scan.iso Alice_tax.zip aLiCe", "~-scan.iso ~_tax.zip ~"},
      {"alice", "MALICE.txt", "MALICE.txt"},
      // Too short to tell from ordinary words, or not known.
      {"al", "al-photos", "al-photos"},
      {"", "alice", "alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login + " " + c.text);
    EXPECT_EQ(ai::without_login(c.text, c.login), c.sent);
  }
}

// The login is replaced on the name as it is on disk: no control character
// dropped afterwards glues it to a neighbour, and no cut leaves a piece of
// it; what is left is cleaned and cut as any other name.
TEST(AiPrivacy, TheLoginIsReplacedBeforeANameIsCleanedOrCut) {
  const std::string login = "alice";
  // 72 letters plus "-~.bin" is 78 characters, inside the 80-character cut; the 79-letter and
  // 100-letter rows exercise the cut itself.
  const std::string a72(72, 'A');
  struct Case {
    std::string name, sent;
  };
  // Traced for the 79-letter row: replacing first gives 79 letters plus "-~", 81 characters, and
  // the cut to 80 drops the "~", leaving the "-". The ESC row keeps "[31m", so only the control
  // byte itself goes, and U+0085 and U+009F count as control characters too.
  const Case cases[] = {
      {"scan\nalice.iso", "scan~.iso"},
      {"x\x1b" "ALICE\x7fy", "x~y"},
      {"ctl\tname\nAlice\x1b[31m", "ctlname~[31m"},
      {"v\u0085alice\u009fw", "v~w"},
      // Split by a control character only: the login once it is gone.
      {"ali\nce.iso", "~.iso"},
      {a72 + "-alice.bin", a72 + "-~.bin"},
      {a72 + "\x01" "alice.bin", a72 + "~.bin"},
      {std::string(79, 'A') + "-alice", std::string(79, 'A') + "-"},
      {std::string(100, 'n'), std::string(80, 'n')},
      {"tab\tonly", "tabonly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every route that sends a name must give the same text: sent_name, child_name under the home
    // and elsewhere, and both location forms, where the name is the last piece after "~/" or
    // "/srv/".
    EXPECT_EQ(ai::sent_name(c.name, login), c.sent);
    EXPECT_EQ(ai::metadata::child_name("/home/ann/x", c.name, kHome, login), c.sent);
    EXPECT_EQ(ai::metadata::child_name("/srv", c.name, kHome, login), c.sent);
    EXPECT_EQ(ai::metadata::location(kHome + "/" + c.name, kHome, login), "~/" + c.sent);
    EXPECT_EQ(ai::metadata::location("/srv/" + c.name, kHome, login), "/srv/" + c.sent);
    EXPECT_EQ(ai::review::relative_location(kHome + "/" + c.name, kHome, login), "~/" + c.sent);
    EXPECT_EQ(ai::review::relative_location("/srv/" + c.name, kHome, login), "/srv/" + c.sent);
  }
}

// Which pieces name a person or a drive is judged on the names as they are,
// so a login that is also "home" or "media" moves no placeholder.
TEST(AiPrivacy, ALoginThatNamesAFolderRuleMasksAsAnyOther) {
  // The first piece is still read as the removable-media folder, so "bob" and "USB" become
  // placeholders, while that piece itself and the "media" prefix of the last one are hidden as the
  // login.
  EXPECT_EQ(ai::metadata::location("/media/bob/USB/media-x", kHome, "media"),
            "/~/<user>/<volume>/~-x");
  // The login match ignores case, so "home" and "Home" both become "~".
  EXPECT_EQ(ai::metadata::location("/home/bob/Home", kHome, "home"), "/~/<user>/~");
  EXPECT_EQ(ai::review::relative_location("/home/bob/x", kHome, "bob"), "/home/<user>/x");
  EXPECT_EQ(ai::metadata::child_name("/media", "x", kHome, "media"), "<user>");
  // A login of "user" leaves the "<user>" placeholder whole, and the parent "/srv/home" still
  // makes its child "<user>".
  EXPECT_EQ(ai::metadata::child_name("/srv/home", "bob", kHome, "user"), "<user>");
}

TEST(AiMetadata, LocationPiecesAndNames) {
  auto pieces = [](int n) {
    std::string p;
    for (int k = 1; k < n; ++k) p += "/p" + std::to_string(k);
    return p;  // n pieces counting the empty first one
  };
  EXPECT_EQ(ai::metadata::location(pieces(18), kHome, ""), pieces(18));
  // Splitting on "/" counts the empty piece before the first slash: 18 pieces pass unchanged,
  // while 19 keep the first 8 (the empty one and p1 to p7) and the last 8 (p11 to p18) around one
  // ellipsis.
  EXPECT_EQ(ai::metadata::location(pieces(19), kHome, ""), "/p1/p2/p3/p4/p5/p6/p7/\u2026/p11/p12/p13/p14/p15/p16/p17/p18");
  // The count is taken on the masked form: "~" plus p1 to p19 is 20 pieces, so "~" and p1 to p7
  // lead and p12 to p19 close.
  EXPECT_EQ(ai::metadata::location("/home/ann" + pieces(20), kHome, ""),
            "~/p1/p2/p3/p4/p5/p6/p7/\u2026/p12/p13/p14/p15/p16/p17/p18/p19");
  // A drive-letter path only has its backslashes turned into slashes.
  EXPECT_EQ(ai::metadata::location("C:\\x\\y", "/home/ann", ""), "C:/x/y");
  std::string name80;
  // The cut counts characters, not bytes: 80 two-byte characters pass whole and an 81st is
  // dropped.
  for (int k = 0; k < 80; ++k) name80 += "\xc3\xa9";  // 80 characters, 160 bytes
  EXPECT_EQ(ai::metadata::bounded_name(name80), name80);
  EXPECT_EQ(ai::metadata::bounded_name(name80 + "x"), name80);
}

// A fixture folder /data/dir in the snapshot and in the file system.
struct Inspect {
  test::FakeFs fs;
  std::set<std::string> excluded;
  // A path counts as excluded when it equals an entry, lies under it, or is a folder above it:
  // with "/data/dir/hidden" listed, "/data/dir/hidden/x" and "/data/dir" match, "/data/dirt" does
  // not.
  ai::metadata::Excludes excludes = [this](const std::string& p) {
    for (const auto& e : excluded)
      if (p == e || p.starts_with(e + "/") || e.starts_with(p + "/")) return true;
    return false;
  };
  // Removable is unknown, which the golden record shows as "removable":null beside
  // "network":false.
  ai::metadata::Environment env{"linux", {scan_measurements::DriveKind::ssd, false, std::nullopt}};

  std::expected<ai::metadata::Metadata, std::string> run(const disk::TreeSnapshot& root,
                                                         const std::string& path,
                                                         const std::string& kind = "folder") {
    ai::Item item;
    item.path = path;
    item.input.kind = kind;
    // This 77, not the snapshot node's size of 5, is what the golden record reports as "size".
    item.input.size = 77;
    return ai::metadata::inspect(item, path, root, kHome, "", fs, env, excludes);
  }
};

TEST(AiMetadata, GoldenRecordOfAFile) {
  Inspect t;
  auto root = dir_node("/data", {file_node("a.iso", 5)});
  // A listing would fail and mark the contents unreadable: a file is never listed.
  t.fs.fail_listing("/data/a.iso", EACCES);
  auto m = t.run(root, "/data/a.iso", "file");
  ASSERT_TRUE(m);
  // Keys come out in the record's field order, starting with "i", not sorted as in the request
  // body the provider sends.
  EXPECT_EQ(ai::Json(*m).dump(),
            R"({"i":0,"location":"/data/a.iso","size":77,"kind":"file","known_type":null,)"
            R"("can_move_to_trash":false,"environment":{"platform":"linux","drive":{"kind":"ssd",)"
            R"("network":false,"removable":null}},"children":[],"children_sample_incomplete":false,)"
            R"("contents_unreadable":false})");
}

TEST(AiMetadata, NotInScan) {
  Inspect t;
  auto deep = dir_node("/data", {dir_node("a", {})});
  deep.children[0].hidden_count = 3;  // b was folded away
  EXPECT_EQ(t.run(deep, "/elsewhere").error(), "ai_not_in_scan");
  // A child folded into its parent's hidden count is not in the scan, and "/dat" fails because a
  // path matches by whole pieces, not by characters.
  EXPECT_EQ(t.run(deep, "/data/a/b").error(), "ai_not_in_scan");
  EXPECT_EQ(t.run(deep, "/dat").error(), "ai_not_in_scan");
  EXPECT_TRUE(t.run(deep, "/data"));
}

TEST(AiMetadata, SixteenOrSeventeenEntries) {
  for (int count : {16, 17, 40}) {
    SCOPED_TRACE(count);
    Inspect t;
    t.fs.add_dir("/data/dir");
    // Files are added from f40 down to f01, so f01 coming first shows the children are ordered by
    // name, not by listing order.
    for (int k = count; k > 0; --k) t.fs.add_file(fmt::format("/data/dir/f{:02}", k), 512);
    auto m = t.run(dir_node("/data", {dir_node("dir", {})}), "/data/dir");
    ASSERT_TRUE(m);
    // At most 16 children are sent; the incomplete flag rises only when the folder holds more, so
    // 16 entries leave it down and 17 or 40 raise it.
    EXPECT_EQ(m->children.size(), 16u);
    EXPECT_EQ(m->children_sample_incomplete, count > 16);
    EXPECT_EQ(m->children.front(), (ai::metadata::Child{"f01", 512, "file"}));
    EXPECT_FALSE(m->contents_unreadable);
  }
}

TEST(AiMetadata, SnapshotChildrenFirstThenTheListing) {
  Inspect t;
  t.fs.add_dir("/data/dir/big1");
  t.fs.add_dir("/data/dir/big2");
  t.fs.add_dir("/data/dir/small");
  t.fs.add_symlink("/data/dir/link", "/nowhere");
  t.fs.add_file("/data/dir/broken", 9);
  t.fs.fail_entry("/data/dir/broken", EIO);
  t.fs.add_dir("/data/dir/hidden");
  // The snapshot holds big2 before big1; the result is still in name order and uses the snapshot's
  // sizes 1000 and 2000.
  auto root = dir_node("/data", {dir_node("dir", {dir_node("big2", {}, 2000),
                                                  dir_node("big1", {}, 1000)})});
  t.excluded.insert("/data/dir/hidden");
  auto m = t.run(root, "/data/dir");
  ASSERT_TRUE(m);
  using C = ai::metadata::Child;
  // Entries found only by the listing: the folder "small" has no size, the symlink reports 0, and
  // "broken", whose entry read fails with EIO, has no size and the kind "unknown". The excluded
  // "hidden" is absent.
  std::vector<C> want = {{"big1", 1000, "folder"}, {"big2", 2000, "folder"},
                         {"broken", std::nullopt, "unknown"}, {"link", 0, "symlink"},
                         {"small", std::nullopt, "folder"}};
  EXPECT_EQ(m->children, want);
  // The one failed entry is enough to mark the contents unreadable while the sample stays
  // complete.
  EXPECT_TRUE(m->contents_unreadable);
  EXPECT_FALSE(m->children_sample_incomplete);

  // Cannot be listed: only the snapshot's children, both flags up.
  t.fs.fail_listing("/data/dir", EACCES);
  m = t.run(root, "/data/dir");
  EXPECT_EQ(m->children, (std::vector<C>{{"big1", 1000, "folder"}, {"big2", 2000, "folder"}}));
  EXPECT_TRUE(m->contents_unreadable);
  EXPECT_TRUE(m->children_sample_incomplete);
}

TEST(AiMetadata, AnExcludedSnapshotChildUsesUpOneOfEight) {
  Inspect t;
  t.fs.add_dir("/data/dir");
  std::vector<disk::TreeSnapshot> kids;
  for (int k = 0; k < 10; ++k) kids.push_back(dir_node(fmt::format("s{}", k), {}, 10));
  t.excluded.insert("/data/dir/s0");
  // Ten snapshot children with s0 excluded: s0 takes one of the eight snapshot slots without being
  // sent, so only s1 to s7 remain and s8 and s9 are not reached.
  auto m = t.run(dir_node("/data", {dir_node("dir", kids)}), "/data/dir");
  ASSERT_EQ(m->children.size(), 7u);
  EXPECT_EQ(m->children.front().name, "s1");
  EXPECT_EQ(m->children.back().name, "s7");
}

TEST(AiMetadata, TheHomesFolderSendsNoUserNames) {
  Inspect t;
  for (auto n : {"ann", "bob", "cy"}) t.fs.add_dir(std::string("/home/") + n);
  // Both snapshot children come back as "<user>" in name order with their snapshot sizes, so only
  // the sizes tell them apart.
  auto root = dir_node("/", {dir_node("home", {dir_node("ann", {}, 5), dir_node("bob", {}, 3)})});
  auto m = t.run(root, "/home");
  ASSERT_TRUE(m);
  using C = ai::metadata::Child;
  EXPECT_EQ(m->children, (std::vector<C>{{"<user>", 5, "folder"}, {"<user>", 3, "folder"}}));
  EXPECT_EQ(m->location, "/home");
  // The item itself, in someone else's home: its own name is masked too.
  t.fs.add_dir("/home/bob/x");
  EXPECT_EQ(t.run(root, "/home/bob")->location, "/home/<user>");
}

TEST(AiMetadata, ControlCharactersAndLongNamesCollapse) {
  Inspect t;
  std::string long_a = std::string(80, 'a');
  t.fs.add_file("/data/dir/" + long_a + "1", 1);
  t.fs.add_file("/data/dir/" + long_a + "2", 1);
  t.fs.add_file("/data/dir/x\ny", 1);
  auto m = t.run(dir_node("/data", {dir_node("dir", {})}), "/data/dir");
  // The two 81-letter names cut to the same 80 letters and yield a single child, and "x\ny" loses
  // its newline.
  ASSERT_EQ(m->children.size(), 2u);
  EXPECT_EQ(m->children[0].name, long_a);
  EXPECT_EQ(m->children[1].name, "xy");
}

}  // namespace
