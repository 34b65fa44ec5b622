// The page copies tree_get's "scan_measurements" whole into its
// "scan_finished" event; the event's strict record must take every key the
// scan engine writes, and nothing more.
#include "analytics/event.h"
#include "harness.h"

namespace {

using namespace api_test;
namespace event = analytics::event;

TEST(AnalyticsContract, ScanMeasurementsReadAsScanFinishedProperties) {
  test::TempDir dir;
  const std::string root = dir.mkdir("tree");
  dir.write("tree/a/f", 20000);
  dir.write("tree/h", 9000);
  Harness h;
  ASSERT_EQ(h.ok(cmd::tree_initialize, {{"path", root}}), nullptr);
  h.wait_drive_probe();
  const ordered_json state = h.wait_completed();
  const ordered_json& measured = state["scan_measurements"];
  ASSERT_TRUE(measured.is_object()) << state.dump();
  ASSERT_EQ(measured.size(), 20u);

  // What the page sends: the measurements plus its own fields.
  json properties = json(measured);
  properties["status"] = "success";
  properties["duration_ms"] = 1500;
  properties["kind"] = "initial";
  auto read = event::read_event(json{{"name", "scan_finished"}, {"properties", properties}});
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->name(), event::EventName::scan_finished);

  // Written back unchanged, but for the unknown figures, which are left out
  // ("removable" stays, as null when unknown).
  json expected = properties;
  for (auto it = measured.begin(); it != measured.end(); ++it)
    if (it.value().is_null() && it.key() != "removable") expected.erase(it.key());
  EXPECT_EQ(event::write_event(*read)["properties"], expected);
  EXPECT_EQ(expected["scanned_bytes"], measured["scanned_bytes"]);
  EXPECT_EQ(expected["folder_count"], 2);

  // A figure the record does not know refuses the whole event.
  json extra = properties;
  extra["scan_rate"] = 1;
  auto refused = event::read_event(json{{"name", "scan_finished"}, {"properties", extra}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, analytics::record::ErrorKind::unknown_field);
  EXPECT_NE(refused.error().message.find("`scan_rate`"), std::string::npos);
}

}  // namespace
