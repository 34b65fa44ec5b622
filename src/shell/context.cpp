/*
 * Assembles the application Context from compiled-in JSON and constants: package data, window
 * definitions, security flags, updater endpoint and key, icon, permissions and the asset table.
 * context_thread runs that assembly on a thread with an 8 MiB stack, waits for it and shares the
 * result as const. Any exception during assembly is treated as fatal: the process prints one line
 * and exits with status 101.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "shell/generated_config.h"
#include "util/glib_ref.h"
#include "util/thread.h"

namespace shell {
namespace {

// Needs exactly three dot-separated numbers: "1.0.2" gives 1, 0, 2, while "1.0" throws "bad
// version". Text after the patch number is not checked, so "1.0.2-beta" gives patch 2 and keeps
// the whole string in text.
Version parse_version(const std::string& text) {
  Version v;
  v.text = text;
  unsigned long long parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
    // When pos has reached the end, substr yields "" and stoull throws, which rejects "1.0.".
    parts[i] = std::stoull(text.substr(pos), &used);
    pos += used;
    if (i < 2) {
      if (pos >= text.size() || text[pos] != '.') throw std::runtime_error("bad version");
      ++pos;
    }
  }
  v.major = parts[0];
  v.minor = parts[1];
  v.patch = parts[2];
  return v;
}

}  // namespace

Context build_context(Assets assets) {
  const auto app = nlohmann::json::parse(generated::kAppJson);
  Context ctx;
  ctx.identifier = app.at("identifier").get<std::string>();
  ctx.package.product_name = app.at("productName").get<std::string>();
  ctx.package.version = parse_version(app.at("version").get<std::string>());
  // value() falls back only when the key is absent; a key that is present with the wrong type
  // throws.
  ctx.package.authors = app.value("authors", std::vector<std::string>{});
  ctx.package.description = app.value("description", "");
  ctx.package.binary_name = app.value("mainBinaryName", "");
  for (const auto& w : app.at("windows")) {
    WindowDefinition def;
    def.label = w.at("label").get<std::string>();
    def.title = w.value("title", ctx.package.product_name);
    def.page = w.value("url", "index.html");
    def.width = w.value("width", 800);
    def.height = w.value("height", 600);
    def.min_width = w.value("minWidth", 0);
    def.min_height = w.value("minHeight", 0);
    def.visible = w.value("visible", true);
    def.create_at_start = w.value("create", true);
    ctx.windows.push_back(std::move(def));
  }
  const auto& security = app.at("security");
  // at() throws when "csp" is missing, and the flag is set for any non-null policy.
  ctx.content_security_policy = !security.at("csp").is_null();
  ctx.asset_protocol = security.at("assetProtocol").value("enable", false);

  if (!generated::kUpdateEndpoint.empty()) {
    ctx.updater.endpoints.emplace_back(generated::kUpdateEndpoint);
  }
  // GMem frees the g_base64_encode buffer at scope end; public_key copies the text before that
  // happens.
  util::GMem<gchar> key(g_base64_encode(
      reinterpret_cast<const guchar*>(generated::kUpdatePublicKeyFile.data()),
      generated::kUpdatePublicKeyFile.size()));
  ctx.updater.public_key = key.get();

  ctx.window_icon = generated::kWindowIcon;
  auto permissions = PermissionTable::resolve(nlohmann::json::parse(generated::kCapabilitiesJson));
  // Turned into an exception so that context_thread's handler ends the process like any other
  // build fault.
  if (!permissions) throw std::runtime_error(permissions.error().display());
  ctx.permissions = std::move(*permissions);
  ctx.assets = assets;
  return ctx;
}

err::Result<std::shared_ptr<const Context>> context_thread(Assets assets) {
  struct Job {
    Assets assets;
    std::optional<Context> context;
  } job{assets, std::nullopt};

  // job lives on this stack and the lambda captures it by reference, which relies on run_on_thread
  // waiting for the thread to finish.
  auto ran = util::run_on_thread("context-create", 8 * 1024 * 1024, [&job] {
    try {
      job.context = build_context(job.assets);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the generated context failed during creation: %s\n", e.what());
      std::fflush(stderr);
      // _Exit runs no destructors or atexit handlers, hence the explicit flush just before it.
      std::_Exit(101);
    } catch (...) {
      std::fputs("the generated context failed during creation\n", stderr);
      std::fflush(stderr);
      std::_Exit(101);
    }
  });
  if (!ran) {
    return err::fail(std::move(ran.error()).context("unable to create thread with 8MiB stack"));
  }
  // Past the ran check, the build either stored a context or exited the process, so job.context
  // holds a value.
  return std::make_shared<const Context>(std::move(*job.context));
}

}  // namespace shell
