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

namespace shell {
namespace {

Version parse_version(const std::string& text) {
  Version v;
  v.text = text;
  unsigned long long parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t used = 0;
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
  const auto app = nlohmann::json::parse(generated::APP_JSON);
  Context ctx;
  ctx.identifier = app.at("identifier").get<std::string>();
  ctx.package.product_name = app.at("productName").get<std::string>();
  ctx.package.version = parse_version(app.at("version").get<std::string>());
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
  ctx.content_security_policy = !security.at("csp").is_null();
  ctx.asset_protocol = security.at("assetProtocol").value("enable", false);

  if (!generated::UPDATE_ENDPOINT.empty()) {
    ctx.updater.endpoints.emplace_back(generated::UPDATE_ENDPOINT);
  }
  gchar* key = g_base64_encode(
      reinterpret_cast<const guchar*>(generated::UPDATE_PUBLIC_KEY_FILE.data()),
      generated::UPDATE_PUBLIC_KEY_FILE.size());
  ctx.updater.public_key = key;
  g_free(key);

  ctx.window_icon = generated::WINDOW_ICON;
  auto permissions = PermissionTable::resolve(nlohmann::json::parse(generated::CAPABILITIES_JSON));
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

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        auto* j = static_cast<Job*>(raw);
        pthread_setname_np(pthread_self(), "context-create");
        try {
          j->context = build_context(j->assets);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "the generated context failed during creation: %s\n", e.what());
          std::fflush(stderr);
          std::_Exit(101);
        } catch (...) {
          std::fputs("the generated context failed during creation\n", stderr);
          std::fflush(stderr);
          std::_Exit(101);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return err::fail(err::Error::from_errno(rc).context("unable to create thread with 8MiB stack"));
  }
  pthread_join(thread, nullptr);
  return std::make_shared<const Context>(std::move(*job.context));
}

}  // namespace shell
