// The AI service as a real HTTPS server on 127.0.0.1, and the settings that
// point a client or an engine at it.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ai/provider.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace test {

class AiServiceTest : public ::testing::Test {
 protected:
  using Mode = HttpsServer::Mode;

  TempDir dir_;
  TestCa ca_ = TestCa::create(dir_.path());
  HttpsServer server_{ca_};
  std::atomic<int> token_reads_{0};

  ai::provider::Settings settings() {
    ai::provider::Settings s;
    s.endpoint = server_.url("/");
    s.ca_file = ca_.ca_file;
    s.token = [this] {
      ++token_reads_;
      return std::optional<std::string>("t0ken");
    };
    s.connect_limit = test::scaled(std::chrono::seconds(5));
    s.head_limit = test::scaled(std::chrono::seconds(30));
    s.body_limit = test::scaled(std::chrono::seconds(30));
    return s;
  }

  // A success reply carrying `result`.
  static std::string ok(const std::string& result) {
    return R"({"profile":"openai-luna","prompt_version":12,"result":)" + result + "}";
  }
  // A success reply with one answer for index `i`.
  static std::string one_answer(std::size_t i = 0, const std::string& category = "cache") {
    return ok(R"({"answers":[{"i":)" + std::to_string(i) + R"(,"what":"Thumbnails","category":")" +
              category + R"(","remove_in":""}]})");
  }
};

}  // namespace test
