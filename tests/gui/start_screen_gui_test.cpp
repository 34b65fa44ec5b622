// The program's main window in the real shell: the start screen lists this
// machine's volumes, and the scan of a picked folder reaches a completed
// tree in the page's own store.
#include <span>
#include <string>
#include <vector>

#include "harness.h"
#include "support/temp_dir.h"
#include "volumes/volumes.h"

namespace gui {
namespace {

using shell::Json;
using namespace std::chrono_literals;

class StartScreenTest : public ProgramTest {};

TEST_F(StartScreenTest, ListsThisMachinesVolumes) {
  std::vector<std::string> expected;
  for (const auto& v : volumes::list()) expected.push_back(v.name);
  if (expected.empty()) expected.push_back("Whole disk");

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(wait_for_targets(w));
    const Json names = Json::parse(run_js(
        w, "return [...document.querySelectorAll('.target-option-name')].map((e) => e.textContent);"));
    ASSERT_TRUE(names.is_array());
    ASSERT_GE(names.size(), 1u);
    std::vector<std::string> shown(names.begin(), names.end() - 1);  // the last is "another folder"
    EXPECT_EQ(shown, expected);
  });
  EXPECT_EQ(status, 0);
}

TEST_F(StartScreenTest, TheScanOfAPickedFolderReachesACompletedTree) {
  test::TempDir dir;
  const std::string root = dir.mkdir("picked");
  dir.write("picked/a/one", 300'000);
  dir.write("picked/a/b/two", 70'000);
  dir.write("picked/three", 5'000);

  const int status = run_main([&](shell::App&, shell::Window& w) {
    ASSERT_TRUE(start_scan(w, root));
    Json state;
    ASSERT_TRUE(wait_scanned(w, root, &state));
    EXPECT_EQ(state["scanError"], nullptr);
    EXPECT_GE(state["rootTotal"].get<std::uint64_t>(), 375'000u);
    const auto answer = api_->tree_get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(state["rootTotal"].get<std::uint64_t>(), answer->tree.total_size);
    // The start screen has left the window.
    EXPECT_EQ(run_js(w, "return document.querySelectorAll('.target-option').length;"), "0");
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace gui
