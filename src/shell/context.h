// The application context: everything the executable knows about itself,
// fixed at build time from config/ and assembled once at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "err/error.h"
#include "shell/assets.h"
#include "shell/permissions.h"

namespace shell {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string text;  // "1.0.2"
};

struct PackageInfo {
  std::string product_name;   // "Quillmere"
  Version version;
  std::vector<std::string> authors;
  std::string description;
  std::string binary_name;    // "quillmere"
};

// What a window is created from. Sizes are inner (content) sizes in logical
// pixels; a minimum of 0 means none.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string page = "index.html";  // below quillmere://localhost/, may carry a query
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool create_at_start = true;  // only meaningful for windows of the configuration
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // empty when the build configured none
  std::string public_key;              // Base64 of the minisign public-key file
};

struct Context {
  std::string identifier;                  // "com.quillmere"
  PackageInfo package;
  std::vector<WindowDefinition> windows;   // only "main"
  bool content_security_policy = false;    // pages are served without a policy
  bool asset_protocol = false;             // no local files through the protocol
  UpdaterSettings updater;
  std::span<const unsigned char> window_icon;  // 32x32 RGBA, rows from the top
  int window_icon_size = 32;
  PermissionTable permissions;
  Assets assets;
};

// Assembles the context around the embedded-asset table. Throws only when a
// compiled-in constant is malformed (a build fault).
Context build_context(Assets assets);

// Runs build_context on a thread with an 8 MiB stack and waits for it.
// A thread that cannot be started is an error; a context that fails to build
// writes one line to standard error and exits the process with status 101.
err::Result<std::shared_ptr<const Context>> context_thread(Assets assets);

}  // namespace shell

namespace shell::embedded {
// The program's front end, generated from the web build (linked into the
// executable, not into this library, so tests can embed pages of their own).
std::span<const AssetEntry> entries();
}  // namespace shell::embedded
