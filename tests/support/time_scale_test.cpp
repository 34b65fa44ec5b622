// The native tests' reading of QUILLMERE_TEST_TIME_SCALE against the table
// that CTest's reading and the page tests' are tested with too.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/eventually.h"

namespace {

TEST(TimeScale, NativeTestsReadEveryRowOfTheSharedTable) {
  std::ifstream in(QUILLMERE_SOURCE_DIR "/tests/support/time_scale_cases.json");
  ASSERT_TRUE(in) << "no table";
  const auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& row : table.at("cases")) {
    const auto& value = row.at("value");
    const std::string text = value.is_null() ? "" : value.get<std::string>();
    const auto read = test::read_time_scale(value.is_null() ? nullptr : text.c_str());
    const std::string shown = value.is_null() ? "(unset)" : "\"" + text + "\"";
    EXPECT_EQ(read.factor, row.at("factor").get<double>()) << shown;
    EXPECT_EQ(read.warns, row.at("warns").get<bool>()) << shown;
  }
}

}  // namespace
