// The compiled-in configuration.
#include <gtest/gtest.h>
#include <glib.h>

#include "shell/context.h"

namespace {

TEST(Context, IdentityWindowAndSecurityFromConfig) {
  // Builds the context from the real embedded assets; on failure the assertion prints the error's
  // display text.
  auto built = shell::context_thread(shell::Assets(shell::embedded::entries()));
  ASSERT_TRUE(built.has_value()) << built.error().display();
  const shell::Context& ctx = **built;
  EXPECT_EQ(ctx.identifier, "com.quillmere");
  EXPECT_EQ(ctx.package.product_name, "Quillmere");
  EXPECT_EQ(ctx.package.version.text, "1.0.2");
  EXPECT_EQ(ctx.package.version.major, 1u);
  EXPECT_EQ(ctx.package.version.minor, 0u);
  EXPECT_EQ(ctx.package.version.patch, 2u);
  // The version in the configuration must equal the one the build passes in.
  EXPECT_EQ(ctx.package.version.text, QUILLMERE_VERSION);  // one source for both
  EXPECT_EQ(ctx.package.description, "Analyze disk space usage");
  EXPECT_EQ(ctx.package.binary_name, "quillmere");

  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& main = ctx.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quillmere");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(900, 610));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(700, 560));
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.create_at_start);

  EXPECT_FALSE(ctx.content_security_policy);
  EXPECT_FALSE(ctx.asset_protocol);
  // A 32 by 32 icon at four bytes per pixel comes to 4096 bytes.
  EXPECT_EQ(ctx.window_icon.size(), 32u * 32u * 4u);
  EXPECT_NE(ctx.assets.find("/index.html"), nullptr);
}

TEST(Context, UpdaterKeyIsTheBase64OfAMinisignPublicKeyFile) {
  // Empty assets are enough here, since only the updater settings are read.
  const shell::Context ctx = shell::build_context(shell::Assets());
  EXPECT_EQ(ctx.updater.public_key.size(), 152u);
  gsize size = 0;
  // Decoding the stored key gives back the text of a public key file.
  guchar* raw = g_base64_decode(ctx.updater.public_key.c_str(), &size);
  const std::string file(reinterpret_cast<char*>(raw), size);
  g_free(raw);
  ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  // The key sits on the second line, between the first and second newlines.
  const auto line_start = file.find('\n') + 1;
  const std::string key_line = file.substr(line_start, file.find('\n', line_start) - line_start);
  guchar* key = g_base64_decode(key_line.c_str(), &size);
  EXPECT_EQ(size, 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 2), "Ed");
  g_free(key);
  // No endpoint unless the build configures one.
  for (const auto& endpoint : ctx.updater.endpoints) {
    // Any configured endpoint must be HTTPS and point at the latest-update file.
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("updates/latest.json")) << endpoint;
  }
}

}  // namespace
