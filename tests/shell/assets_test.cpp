// The embedded front end against the build output it was made from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/assets.h"
#include "shell/context.h"
#include "support/temp_dir.h"

namespace {

TEST(EmbeddedAssets, EveryBuiltFileRoundTripsByteForByte) {
  const shell::Assets assets(shell::embedded::entries());
  // Folder of the built front end, supplied as a compile definition.
  const std::filesystem::path dist = QUILLMERE_WEB_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    on_disk.insert(key);
    const std::string expected = test::read_text(entry.path());
    const shell::AssetEntry* stored = assets.find(key);
    ASSERT_NE(stored, nullptr) << key;
    // get decompresses the entry, so equality with the file shows that the stored form
    // round-trips.
    EXPECT_EQ(assets.get(key), expected) << key;
    // Stored compressed: never the file's own bytes.
    EXPECT_NE(std::string(stored->stored.begin(), stored->stored.end()), expected) << key;
  }
  std::set<std::string> in_table;
  for (const auto& e : assets.entries()) in_table.insert(std::string(e.key));
  // The two sets must be equal, so the table neither lacks a built file nor holds anything extra.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.contains("/index.html"));
}

TEST(EmbeddedAssets, PageReferencesHashedBundleFoundByExactKeyOnly) {
  const shell::Assets assets(shell::embedded::entries());
  const auto page = assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<title>Quillmere</title>"), std::string::npos);
  EXPECT_NE(page->find(R"(<div id="root"></div>)"), std::string::npos);
  // The page names its entry script and sheet; a screen loaded later comes
  // in scripts and sheets of its own, named by the scripts that load them.
  // Every one is reachable, nothing is left over.
  std::string scripts;
  for (const auto& e : assets.entries()) {
    // Joins the text of every script; a script whose get fails adds nothing.
    if (std::string_view(e.key).ends_with(".js")) scripts += assets.get(e.key).value_or("");
  }
  int from_page = 0;
  for (const auto& e : assets.entries()) {
    const std::string key(e.key);
    if (!key.ends_with(".js") && !key.ends_with(".css")) continue;
    // A script names the bundles it loads by file name alone, so those are searched for by the
    // part after the last slash.
    const std::string file = key.substr(key.rfind('/') + 1);
    const bool named_by_page = page->find(key) != std::string::npos;
    if (named_by_page) ++from_page;
    EXPECT_TRUE(named_by_page || scripts.find(file) != std::string::npos) << key << " not referenced";
  }
  EXPECT_GE(from_page, 2);  // the entry script and its sheet
  // Unhashed names, a key without the leading slash, the root, a query string and a different case
  // all miss, so lookup needs the exact key.
  for (const char* miss : {"/assets/index.js", "/assets/index.css", "index.html", "/",
                           "/index.html?settings", "/INDEX.HTML"}) {
    EXPECT_EQ(assets.find(miss), nullptr) << miss;
    EXPECT_FALSE(assets.get(miss).has_value()) << miss;
  }
}

TEST(EmbeddedAssets, CorruptEntryIsAnErrorNotGarbage) {
  static const unsigned char junk[] = {0xff, 0xff, 0xff, 0x01, 0x02};
  // An entry whose bytes do not decompress.
  const shell::AssetEntry entries[] = {{"/x.js", junk, 10}};
  const shell::Assets assets(entries);
  EXPECT_FALSE(assets.get("/x.js").has_value());
  // decompress reports the failure with the key in its message, while get reduces it to an empty
  // optional.
  auto result = shell::Assets::decompress(entries[0]);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "/x.js: corrupt embedded asset");
}

TEST(EmbeddedAssets, ContentTypeFromExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BhNnxsr_.js", "text/javascript"},
      {"/assets/index-DBTWSNYW.css", "text/css"},
      {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "font/woff2"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/blob", "application/octet-stream"},
  };
  // A key with an unknown extension or no extension falls back to application/octet-stream.
  for (const auto& [key, type] : cases) EXPECT_EQ(shell::content_type(key), type) << key;
}

}  // namespace
