// Calls the scan commands by name with JSON arguments, as the router will,
// and waits for scans through tree_get as the front end does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/commands.h"
#include "fs/fs.h"
#include "scan_measurements/scan_measurements.h"
#include "support/eventually.h"
#include "support/fake_fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace api_test {

namespace cmd = api::commands;

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Counts the scan listener's calls; shared with the listener so a scan
// thread ending late never reaches a destroyed harness.
struct ListenerCalls {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;

  int count() {
    std::lock_guard lock(mutex);
    return calls;
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 60s, [&] { return calls >= n; });
  }
};

class Harness {
 public:
  explicit Harness(std::shared_ptr<const fs::FileSystem> file_system =
                       std::make_shared<fs::RealFs>(),
                   ai::provider::Settings ai_service = {})
      : api(std::make_shared<api::Api>(std::move(file_system), std::move(ai_service))) {
    api->set_scan_listener([calls = listener] {
      {
        std::lock_guard lock(calls->mutex);
        ++calls->calls;
      }
      calls->cv.notify_all();
    });
  }
  ~Harness() { api->set_scan_listener({}); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  api::commands::Reply call(api::commands::FacadeBody body, const json& args = json::object()) {
    return body(api, args);
  }
  api::commands::Reply call(api::commands::ApplicationBody body,
                            const json& args = json::object()) {
    return body(app, args);
  }
  api::commands::Reply call(api::commands::StatelessBody body, const json& args = json::object()) {
    return body(args);
  }

  // The value of a call that must succeed (JSON null when it failed).
  template <typename Body>
  ordered_json ok(Body body, const json& args = json::object()) {
    auto reply = call(body, args);
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? *reply : ordered_json();
  }

  // The error text of a call that must be rejected.
  template <typename Body>
  std::string rejected(Body body, const json& args = json::object()) {
    auto reply = call(body, args);
    EXPECT_FALSE(reply) << "answered " << (reply ? reply->dump() : "");
    return reply ? std::string() : reply.error();
  }

  // Polls tree_get until `done` holds for its reply (or a minute passed).
  template <typename Pred>
  ordered_json poll(Pred done) {
    ordered_json state;
    test::eventually([&] { return done(state = ok(cmd::tree_get)); });
    return state;
  }
  ordered_json wait_completed() {
    auto state = poll([](const ordered_json& s) { return s.is_object() && s["completed"] == true; });
    EXPECT_EQ(state["completed"], true) << "the scan did not end";
    return state;
  }
  ordered_json wait_storage() {
    auto state = poll([](const ordered_json& s) { return s.is_object() && s["storage_pending"] == false; });
    EXPECT_EQ(state["storage_pending"], false);
    return state;
  }

  // Waits for the current storage probe without calling tree_get (whose
  // first completed call freezes the scan's record).
  void wait_storage_probe() {
    EXPECT_TRUE(test::eventually([&] {
      std::lock_guard lock(api->storage.mutex);
      return api->storage.probe && api->storage.probe->finished();
    })) << "the storage probe did not finish";
  }

  // Waits for the current scan's drive probe without calling tree_get: the
  // first completed call freezes the scan's record, and a probe that has not
  // answered by then leaves its kinds "unknown".
  void wait_drive_probe() {
    EXPECT_TRUE(test::eventually([&] {
      std::lock_guard lock(api->measurement.mutex);
      return api->measurement.value && api->measurement.value->drive_facts();
    })) << "the drive probe did not finish";
  }

  std::shared_ptr<ListenerCalls> listener = std::make_shared<ListenerCalls>();
  std::shared_ptr<api::Api> api;
  test::TempDir app_data;
  api::commands::Application app{[dir = app_data.path()]() -> std::expected<std::string, std::string> {
    return dir;
  }};
};

// The child of a snapshot node with this name, or null.
inline ordered_json child(const ordered_json& node, const std::string& name) {
  for (const auto& c : node["children"])
    if (c["name"] == name) return c;
  return nullptr;
}

// What a loopback AI service that understands every item answers to one
// request: "rank" keeps every candidate, "explain" and "review" answer each
// item sent as plain user files.
inline json ai_service_answer(const std::string& operation, const json& body) {
  const json metadata = body.is_object() ? body.value("metadata", json()) : json();
  json indices = json::array();
  for (const auto& one : metadata.is_array() ? metadata : json::array({metadata}))
    indices.push_back(one.is_object() ? one.value("i", json(0)) : json(0));
  json result;
  if (operation == "rank") {
    result = {{"ids", indices}};
  } else {
    result = {{"answers", json::array()}};
    for (const auto& i : indices)
      result["answers"].push_back({{"i", i}, {"what", "Files"}, {"category", "user"}, {"remove_in", ""}});
  }
  return {{"profile", "openai-luna"}, {"prompt_version", 12}, {"result", result}};
}

using test::ScopedEnv;

}  // namespace api_test
