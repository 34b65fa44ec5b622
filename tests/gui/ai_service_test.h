// A program test whose AI service is a local HTTPS server, trusted through
// a test certificate authority of its own; its window snapshots go to a
// folder of the test file's own.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "harness.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace gui {

class AiServiceTest : public ProgramTest {
 protected:
  // `shots`: the snapshots' folder under the screenshots folder; `token`:
  // the sign-in token the program sends the service.
  AiServiceTest(const std::string& shots, std::string token)
      : shots_(std::string(QUILLMERE_SCREENSHOTS) + "/" + shots), token_(std::move(token)) {}

  void SetUp() override {
    using namespace std::chrono_literals;
    ProgramTest::SetUp();
    ai_service_.endpoint = server_.url("/");
    ai_service_.ca_file = ca_.ca_file;
    ai_service_.token = [token = token_] { return std::optional<std::string>(token); };
    ai_service_.connect_limit = test::scaled(5s);
    ai_service_.head_limit = test::scaled(30s);
    ai_service_.body_limit = test::scaled(30s);
    std::filesystem::create_directories(shots_);
  }

  void snapshot(shell::Window& w, const std::string& file) {
    EXPECT_TRUE(wait_still(w));
    const std::string failed = save_snapshot(w, shots_ + "/" + file);
    EXPECT_TRUE(failed.empty()) << file << ": " << failed;
  }

  test::TempDir dir_;
  test::TestCa ca_ = test::TestCa::create(dir_.path());
  test::HttpsServer server_{ca_};
  std::string shots_;

 private:
  std::string token_;
};

}  // namespace gui
