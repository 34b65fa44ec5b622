// The permission table resolved from config/capabilities.json.
#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/permissions.h"

namespace {

// Resolves the context on the first call only, through this function-local static, so every test
// below reads one shared permission table built from default-constructed assets.
const shell::PermissionTable& table() {
  static const shell::Context ctx = shell::build_context(shell::Assets());
  return ctx.permissions;
}

// allowed() is walked as key and grants pairs. Each of the 112 keys must carry the "plugin:"
// prefix and be granted to both "main" and "settings". A label that neither grant names is
// refused, and so is a page that is not local, even in "main".
TEST(PermissionTable, GrantsTheSameHundredTwelveCommandsToBothWindows) {
  const auto& allowed = table().allowed();
  EXPECT_EQ(allowed.size(), 112u);
  for (const auto& [key, grants] : allowed) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    EXPECT_TRUE(table().allows(key, "main")) << key;
    EXPECT_TRUE(table().allows(key, "settings")) << key;
    EXPECT_FALSE(table().allows(key, "other")) << key;
    // Local pages only.
    EXPECT_FALSE(table().allows(key, "main", /*local_page=*/false)) << key;
  }
  // With no deny entries, every refusal in the next test can only come from a key missing from the
  // allowed set.
  EXPECT_TRUE(table().denied().empty());
}

// The refused cases include near-misses: "Hide" with a capital, "hide " with a trailing space, and
// "window|hide" without the prefix. Because all of them are refused, matching is exact on the
// whole key.
TEST(PermissionTable, ChecksTheCommandsTheFrontEndUsesAndRefusesTheRest) {
  const struct {
    const char* key;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", true},          {"plugin:event|unlisten", true},
      {"plugin:event|emit", true},            {"plugin:event|emit_to", true},
      {"plugin:window|is_focused", true},     {"plugin:window|set_progress_bar", true},
      {"plugin:window|hide", true},           {"plugin:window|set_size", true},
      {"plugin:window|set_position", true},   {"plugin:dialog|open", true},
      {"plugin:dialog|message", true},        {"plugin:dialog|save", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:menu|new", true},              {"plugin:menu|popup", true},
      {"plugin:image|new", true},             {"plugin:app|version", true},
      {"plugin:resources|close", true},       {"plugin:macos-permissions|check_camera_permission", true},
      {"plugin:window|close", false},         {"plugin:window|set_title", false},
      {"plugin:window|show", false},          {"plugin:clipboard-manager|read_text", false},
      {"plugin:notification|notify", false},  {"plugin:updater|check", false},
      {"plugin:dialog|ask", false},           {"plugin:window|Hide", false},
      {"plugin:window|hide ", false},         {"window|hide", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table().allows(c.key, "settings"), c.allowed) << c.key;
    EXPECT_EQ(table().allows(c.key, "main"), c.allowed) << c.key;
  }
}

TEST(PermissionTable, ResolvesDenyAndRejectsUnknownPermissions) {
  // The first entry grants the default window set plus hide to labels matching "set*". So "title"
  // is allowed for "settings" but not for "main". The wildcard entry's deny for hide overrides the
  // first entry's allow for "settings".
  auto table = shell::PermissionTable::resolve(nlohmann::json::parse(R"([
    {"windows": ["set*"], "permissions": ["core:window:default", "core:window:allow-hide"]},
    {"windows": ["*"], "permissions": ["core:window:deny-hide"]}
  ])"));
  ASSERT_TRUE(table.has_value()) << table.error().display();
  EXPECT_TRUE(table->allows("plugin:window|title", "settings"));
  EXPECT_FALSE(table->allows("plugin:window|title", "main"));
  EXPECT_FALSE(table->allows("plugin:window|hide", "settings"));  // deny wins

  // Each entry is passed as a single JSON object rather than an array. Whatever makes a name
  // unknown, the error message quotes the whole permission string.
  for (const char* bad : {"core:window:allow-fly", "core:nothing", "dialog:allow"}) {
    auto r = shell::PermissionTable::resolve(
        nlohmann::json{{"windows", {"main"}}, {"permissions", {bad}}});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().display(), std::string("unknown permission: ") + bad);
  }
}

TEST(PermissionTable, LabelPatterns) {
  const struct {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},  {"main", "mainx", false}, {"*", "", true},
      {"s*s", "settings", true}, {"s*s", "setting", false}, {"*n", "main", true},
      {"m*i*n", "main", true}, {"", "main", false},
  };
  // "*" matches any run, including an empty one, so it matches "". A pattern must cover the whole
  // label, so "s*s" fails on "setting" and "main" fails on "mainx". An empty pattern matches
  // nothing here.
  for (const auto& c : cases) {
    EXPECT_EQ(shell::label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
  }
}

}  // namespace
