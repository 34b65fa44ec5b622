// Which command lines run the administrator helper and which the application.
#include <gtest/gtest.h>

#include "lib/startup.h"

namespace {

// The switch counts only in second place and spelled exactly; another case, a suffix, "=1", a
// leading blank or a later position runs the application.
TEST(Entry, OnlyTheExactSwitchInSecondPlaceRunsTheHelper) {
  using Args = std::vector<std::string>;
  struct Case {
    Args argv;
    // The arguments after the switch, empty when there are none, or nullopt when the application
    // runs.
    std::optional<Args> helper;
  };
  const Case cases[] = {
      {{"quillmere", "--measure-as-admin", "paths", "out"}, Args{"paths", "out"}},
      {{"quillmere", "--measure-as-admin", "onlyone"}, Args{"onlyone"}},
      {{"quillmere", "--measure-as-admin"}, Args{}},
      {{"quillmere"}, std::nullopt},
      {{"quillmere", "x", "--measure-as-admin"}, std::nullopt},
      {{"quillmere", "--Measure-As-Admin", "a", "b"}, std::nullopt},
      {{"quillmere", "--measure-as-admin=1", "a", "b"}, std::nullopt},
      {{"quillmere", "--measure-as-adminx"}, std::nullopt},
      {{"quillmere", " --measure-as-admin"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message names a failing case by its argument count and last argument.
    EXPECT_EQ(lib::helper_arguments(c.argv), c.helper) << c.argv.size() << " " << c.argv.back();
  }
}

}  // namespace
