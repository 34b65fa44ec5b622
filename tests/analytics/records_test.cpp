// The strict event records and the envelope: what the page may send, what
// is refused and as which kind of error, and the JSON written back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analytics/event.h"
#include "analytics/record.h"

namespace {

namespace event = analytics::event;
namespace record = analytics::record;
using record::ErrorKind;
using record::Json;

// One input: either read, and then (when `written` is set) written back as
// exactly that text; or refused with `fault`, its text naming `mentions`.
struct Case {
  // JSON text handed to Json::parse; the test aborts on text that does not parse, so each case
  // must be well-formed JSON even when the reader is meant to refuse it.
  std::string input;
  // Set only for refused cases; its presence is what makes check expect a failed read rather than
  // a value.
  std::optional<ErrorKind> fault;
  // Substring the error message must contain; an empty one is met by any message, because find of
  // an empty string returns 0.
  std::string mentions;
  // Exact compact dump expected from the writer; empty means the case only proves the input reads
  // and the written form goes unchecked.
  std::string written;
};

// Builds a case that must read; leaving `written` as the default empty string skips the write-back
// comparison.
Case ok(std::string input, std::string written = "") {
  return {std::move(input), std::nullopt, "", std::move(written)};
}
// Builds a case that must fail with `kind`; with no `mentions`, only the error kind is checked.
Case refused(std::string input, ErrorKind kind, std::string mentions = "") {
  return {std::move(input), kind, std::move(mentions), ""};
}

// Drives any reader and writer pair through the same table, so records and the envelope share one
// harness and `read` must return something that converts to bool, dereferences to the writer's
// argument, and exposes error().kind and error().message.
template <typename Read, typename Write>
void check(Read read, Write write, const std::vector<Case>& cases) {
  // Every case runs even after an earlier EXPECT fails; an ASSERT inside the loop ends the whole
  // test at that case.
  for (const Case& c : cases) {
    // Stamps the raw input on every failure below, since one table holds dozens of near-identical
    // inputs.
    SCOPED_TRACE(c.input);
    // Parsing happens here rather than in the table so the inputs stay readable JSON text.
    auto got = read(Json::parse(c.input));
    if (c.fault) {
      // The streamed text is only built when the assertion fails, which is exactly when `got`
      // holds a value, so dereferencing it there is valid and shows what was wrongly accepted.
      ASSERT_FALSE(got) << "read, written back as " << write(*got).dump();
      // The message is streamed so a wrong kind still shows the reader's text.
      EXPECT_EQ(got.error().kind, *c.fault) << got.error().message;
      // A substring check, so expected texts can quote just the distinctive part, such as the
      // offending key or the list of allowed names.
      EXPECT_NE(got.error().message.find(c.mentions), std::string::npos) << got.error().message;
    } else {
      // As on the refusal side, error() is only touched when `got` is empty, so the stream never
      // reads a missing error.
      ASSERT_TRUE(got) << got.error().message;
      if (!c.written.empty()) {
        // dump() with no indent gives compact output; the expected strings show keys sorted
        // alphabetically whatever order the input used.
        EXPECT_EQ(write(*got).dump(), c.written);
      }
    }
  }
}

// Specialises check for one property record type R by fixing read_record<R> and write_record as
// the pair.
template <typename R>
void check_record(const std::vector<Case>& cases) {
  // Wrapping the template functions in lambdas gives check concrete callables whose argument types
  // it can deduce.
  check([](const Json& j) { return record::read_record<R>(j); },
        [](const R& r) { return record::write_record(r); }, cases);
}

// Short aliases keep the long case tables on few lines; each maps to one ErrorKind the reader can
// report.
constexpr auto kUnknownField = ErrorKind::unknown_field;
constexpr auto kMissing = ErrorKind::missing_field;
constexpr auto kVariant = ErrorKind::unknown_variant;
constexpr auto kType = ErrorKind::invalid_type;
constexpr auto kValue = ErrorKind::invalid_value;
constexpr auto kLength = ErrorKind::invalid_length;

// Screen properties accept three shapes: an object with a plain name, an object whose name is a
// one-key map to null, and a positional array of exactly one element.
TEST(Records, ScreenViewed) {
  // The enum name is matched case-sensitively, so `Results` is refused as an unknown variant while
  // a map form with zero or two keys is an invalid value, not a type error.
  check_record<event::ScreenProperties>({
      ok(R"({"screen": "settings"})", R"({"screen":"settings"})"),
      ok(R"({"screen": {"results": null}})", R"({"screen":"results"})"),
      ok(R"(["results"])", R"({"screen":"results"})"),
      refused(R"({"screen": "Results"})", kVariant,
              "`Results`, expected one of `start`, `scanning`, `results`, `settings`"),
      refused(R"({"screen": null})", kType),
      refused(R"({"screen": 1})", kType),
      refused(R"({"screen": {"results": 1}})", kType),
      refused(R"({"screen": {}})", kValue),
      refused(R"({"screen": {"results": null, "start": null}})", kValue),
      refused(R"({"screen": {"Results": null}})", kVariant),
      refused(R"({})", kMissing, "`screen`"),
      refused(R"({"screen": "start", "window": "main"})", kUnknownField,
              "`window`, expected `screen`"),
      refused(R"([])", kLength, "invalid length 0, expected an array of 1 element"),
      refused(R"(["start", "start"])", kLength, "invalid length 2"),
      refused(R"("start")", kType),
      refused(R"(null)", kType),
  });
}

// Unsigned counters take the full 64-bit range, from 0 to 18446744073709551615; one more is
// refused as a type error, a negative number as a value error, and any float spelling, even 5.0 or
// 1e3, as a type error.
TEST(Records, AppClosedAndTheIntegerRules) {
  // Written keys come out sorted, so scan_in_progress precedes session_duration_ms; the array form
  // follows that same order, [bool, count], not the order of the first input.
  check_record<event::AppClosedProperties>({
      ok(R"({"session_duration_ms": 0, "scan_in_progress": false})",
         R"({"scan_in_progress":false,"session_duration_ms":0})"),
      ok(R"({"scan_in_progress": true, "session_duration_ms": 18446744073709551615})",
         R"({"scan_in_progress":true,"session_duration_ms":18446744073709551615})"),
      ok(R"([false, 0])", R"({"scan_in_progress":false,"session_duration_ms":0})"),
      refused(R"({"scan_in_progress": true})", kMissing, "`session_duration_ms`"),
      refused(R"({"session_duration_ms": 5})", kMissing, "`scan_in_progress`"),
      refused(R"({})", kMissing, "`scan_in_progress`"),
      refused(R"({"scan_in_progress": 1, "session_duration_ms": 5})", kType),
      refused(R"({"scan_in_progress": "true", "session_duration_ms": 5})", kType),
      refused(R"({"scan_in_progress": true, "session_duration_ms": -1})", kValue),
      refused(R"({"scan_in_progress": true, "session_duration_ms": 5.0})", kType),
      refused(R"({"scan_in_progress": true, "session_duration_ms": 1.5})", kType),
      refused(R"({"scan_in_progress": true, "session_duration_ms": 1e3})", kType),
      refused(R"({"scan_in_progress": true, "session_duration_ms": 18446744073709551616})", kType),
      refused(R"({"scan_in_progress": true, "session_duration_ms": "5"})", kType),
      // Two faults: the key that sorts first decides, whatever the text's order.
      refused(R"({"session_duration_ms": -1, "scan_in_progress": "x"})", kType,
              "string \"x\""),
      refused(R"({"zzz": 1, "session_duration_ms": -1})", kValue),
      refused(R"({"scan_in_progress": "x", "aaa": 1})", kUnknownField, "`aaa`"),
      // A present faulty key wins over a missing one.
      refused(R"({"session_duration_ms": -1})", kValue),
      refused(R"([false])", kLength, "invalid length 1, expected an array of 2 elements"),
      refused(R"([false, 0, 0])", kLength, "invalid length 3"),
      refused(R"([null, 0])", kType),
      refused(R"([false, 0.5, 0])", kType) /* element faults come before the length */,
  });
}

// Scan kind is a two-name set; null is a type error rather than a missing field.
TEST(Records, ScanStarted) {
  // A single-field record, so the array form must hold exactly one element, as with screen
  // properties.
  check_record<event::ScanProperties>({
      ok(R"({"kind": "rescan"})", R"({"kind":"rescan"})"),
      ok(R"(["initial"])", R"({"kind":"initial"})"),
      refused(R"({"kind": "full"})", kVariant, "expected one of `initial`, `rescan`"),
      refused(R"({"kind": null})", kType),
  });
}

// Optional fields given as null read as absent and are omitted on write, while the three
// required-or-set fields stay; the array form is positional in the order screen, action, source,
// item_kind, target_kind.
TEST(Records, ActionClicked) {
  // Screens here come from a narrower set than Screen, so `settings` and `scanning`, both valid
  // for screen_viewed, are refused as unknown variants with only `start` and `results` offered.
  check_record<event::ActionProperties>({
      ok(R"({"screen": "results", "action": "rescan"})",
         R"({"action":"rescan","screen":"results"})"),
      ok(R"({"screen": "results", "action": "rescan", "source": null, "item_kind": null})",
         R"({"action":"rescan","screen":"results"})"),
      ok(R"({"screen": "start", "action": "select_volume", "target_kind": "unknown"})",
         R"({"action":"select_volume","screen":"start","target_kind":"unknown"})"),
      ok(R"({"target_kind": "folder", "source": "chart", "screen": "results",
             "item_kind": "files", "action": "zoom_in"})",
         R"({"action":"zoom_in","item_kind":"files","screen":"results","source":"chart",)"
         R"("target_kind":"folder"})"),
      ok(R"(["start", "select_volume", null, null, "volume"])",
         R"({"action":"select_volume","screen":"start","target_kind":"volume"})"),
      refused(R"({"screen": "settings", "action": "rescan"})", kVariant, "`start`, `results`"),
      refused(R"({"screen": "scanning", "action": "rescan"})", kVariant),
      refused(R"({"screen": "results", "action": "Rescan"})", kVariant,
              "`select_volume`, `choose_folder`, `start_scan`, `new_scan`, `rescan`, "
              "`open_item_menu`, `zoom_in`, `navigate_back`, `breadcrumb`, `mark_for_deletion`, "
              "`unmark`, `exclude`, `restore_excluded`, `show_in_file_manager`, `copy_path`, "
              "`review_cleanup`, `confirm_cleanup`, `cancel_cleanup`, `clear_marks`"),
      refused(R"({"screen": "results", "action": "delete"})", kVariant),
      refused(R"({"screen": "results", "action": "rescan", "path": "/home"})", kUnknownField,
              "`path`, expected one of `screen`, `action`, `source`, `item_kind`, `target_kind`"),
      refused(R"({"screen": null, "action": "rescan"})", kType),
      refused(R"({})", kMissing, "`screen`"),
      refused(R"({"screen": "start"})", kMissing, "`action`"),
      refused(R"({"screen": "start", "action": "rescan", "source": "menu"})", kVariant,
              "`chart`, `list`, `context_menu`"),
      refused(R"({"screen": "start", "action": "rescan", "item_kind": "dir"})", kVariant,
              "`folder`, `file`, `files`"),
      refused(R"(["start", "select_volume"])", kLength, "expected an array of 5 elements"),
  });
}

// Four fields, all required; the first ok case pairs a small count with the largest 64-bit byte
// total to show each counter is range-checked on its own.
TEST(Records, CleanupFinished) {
  // In the array form the order is status, moved_count, failed_count, moved_bytes, so ["failed",
  // 0, 3, 0] puts 3 in failed_count.
  check_record<event::CleanupProperties>({
      ok(R"({"status": "partial", "moved_count": 2, "failed_count": 1, "moved_bytes": 18446744073709551615})",
         R"({"failed_count":1,"moved_bytes":18446744073709551615,"moved_count":2,"status":"partial"})"),
      ok(R"({"status": {"partial": null}, "moved_count": 0, "failed_count": 0, "moved_bytes": 0})",
         R"({"failed_count":0,"moved_bytes":0,"moved_count":0,"status":"partial"})"),
      ok(R"(["failed", 0, 3, 0])",
         R"({"failed_count":3,"moved_bytes":0,"moved_count":0,"status":"failed"})"),
      refused(R"({"status": "success", "moved_count": 1, "failed_count": 0})", kMissing,
              "`moved_bytes`"),
      refused(R"({})", kMissing, "`status`"),
      refused(R"({"status": "success", "moved_count": 1, "failed_count": -1, "moved_bytes": 0})",
              kValue),
      refused(R"({"status": "success", "moved_count": 1, "failed_count": 0, "moved_bytes": 1.5})",
              kType),
      refused(R"({"status": {"partial": null, "failed": null}, "moved_count": 0,
                  "failed_count": 0, "moved_bytes": 0})",
              kValue),
      refused(R"({"status": "done", "moved_count": 0, "failed_count": 0, "moved_bytes": 0})",
              kVariant, "`success`, `partial`, `failed`"),
      refused(R"(["failed", 0, 3])", kLength, "expected an array of 4 elements"),
  });
}

// The 25 keys, all given, in declaration order; tests add or change one.
Json full_scan_finished() {
  // Gives every optional key a distinct non-null value so a single dump-and-compare proves that
  // all 25 fields survive a read and write unchanged.
  return Json::parse(R"({
    "status": "failed", "duration_ms": 900, "kind": "rescan", "scan_duration_ms": 800,
    "scanned_bytes": 1, "volume_capacity_bytes": 2, "target_kind": "volume", "drive_kind": "hdd",
    "removable": true, "failure_reason": "io_error", "os_error_code": 5, "volume_used_bytes": 3,
    "unreadable_count": 4, "tail_ms": 5, "timed_out_folders": 6, "cloud_skipped_folders": 7,
    "file_system": "btrfs", "folder_count": 8, "file_count": 9, "hard_link_count": 10,
    "standard_listing_count": 11, "listing_ms": 12, "slowest_listing_ms": 13,
    "largest_folder_entries": 14, "scan_threads": 0})");
}

// Scan results have three required keys and 22 optional ones; removable is the one optional key
// that is written as null when absent, while the others are omitted.
TEST(Records, ScanFinished) {
  // The full object doubles as the base for the unknown-key cases, so only the added key can be at
  // fault.
  Json full = full_scan_finished();
  // Copies are taken before mutation so `full` stays the valid 25-key record for its own ok case.
  Json extra_error = full, extra_tree = full;
  extra_error["error"] = "boom";
  // A null value still counts as an unknown key; the record refuses by name, not by value.
  extra_tree["tree"] = nullptr;
  // Positional form starts with the three required fields in declaration order: status,
  // duration_ms, kind.
  Json positions = Json::array({"success", 840, "initial"});
  // 3 given plus 22 nulls makes 25 elements, one per declared field, so the array reads as the
  // minimal record.
  for (int i = 0; i < 22; ++i) positions.push_back(nullptr);
  Json short_array = positions, long_array = positions;
  // Dropping the last null leaves 24 elements and pushing one more makes 26, matching the two
  // length errors expected below.
  short_array.erase(short_array.size() - 1);
  long_array.push_back(nullptr);

  // The failure_reason is accepted alongside status success, so the reader does not tie the two
  // fields together; os_error_code is a signed 32-bit value, accepting 2147483647 and -2147483648
  // and refusing one past either end as an invalid value.
  check_record<event::ScanFinishedProperties>({
      ok(R"({"status": "success", "duration_ms": 840, "kind": "initial"})",
         R"({"duration_ms":840,"kind":"initial","removable":null,"status":"success"})"),
      ok(full.dump(), full.dump()),
      ok(R"({"status": "success", "duration_ms": 1, "kind": "initial", "scanned_bytes": null,
             "file_system": null, "removable": null, "os_error_code": null})",
         R"({"duration_ms":1,"kind":"initial","removable":null,"status":"success"})"),
      ok(R"({"status": "success", "duration_ms": 1, "kind": "initial", "removable": false})",
         R"({"duration_ms":1,"kind":"initial","removable":false,"status":"success"})"),
      ok(R"({"status": "failed", "duration_ms": 300, "kind": "rescan", "failure_reason": "start_failed"})",
         R"({"duration_ms":300,"failure_reason":"start_failed","kind":"rescan","removable":null,"status":"failed"})"),
      ok(R"({"status": "failed", "duration_ms": 3, "kind": "rescan", "failure_reason": "results_unreadable"})"),
      ok(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "failure_reason": "crashed"})",
         R"({"duration_ms":3,"failure_reason":"crashed","kind":"rescan","removable":null,"status":"success"})"),
      ok(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "os_error_code": -1})"),
      ok(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "os_error_code": 2147483647})",
         R"({"duration_ms":3,"kind":"rescan","os_error_code":2147483647,"removable":null,"status":"success"})"),
      ok(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "os_error_code": -2147483648})"),
      ok(R"({"status": {"failed": null}, "duration_ms": 3, "kind": "initial"})",
         R"({"duration_ms":3,"kind":"initial","removable":null,"status":"failed"})"),
      ok(positions.dump(), R"({"duration_ms":840,"kind":"initial","removable":null,"status":"success"})"),
      refused(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "os_error_code": 2147483648})",
              kValue),
      refused(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "os_error_code": -2147483649})",
              kValue),
      refused(R"({"status": "success", "duration_ms": 3, "kind": "rescan", "os_error_code": 1.0})", kType),
      refused(R"({"status": "success", "duration_ms": null, "kind": "initial"})", kType),
      refused(R"({"status": "success", "duration_ms": -5, "kind": "initial"})", kValue),
      refused(R"({"status": "success", "duration_ms": 12.5, "kind": "initial"})", kType),
      refused(R"({"status": "Success", "duration_ms": 1, "kind": "initial"})", kVariant,
              "`success`, `failed`"),
      refused(R"({"status": "success", "duration_ms": 1, "kind": "full"})", kVariant),
      refused(R"({"status": "success", "duration_ms": 1, "kind": "initial", "removable": 0})", kType),
      refused(R"({"status": "success", "duration_ms": 1, "kind": "initial", "file_system": "zfs"})",
              kVariant,
              "`ntfs`, `refs`, `fat`, `exfat`, `apfs`, `hfs`, `ext`, `btrfs`, `xfs`, `network`, `other`"),
      refused(R"({"status": "success", "duration_ms": 1, "kind": "initial", "failure_reason": "oom"})",
              kVariant,
              "`not_found`, `permission_denied`, `io_error`, `crashed`, `start_failed`, "
              "`results_unreadable`, `other`"),
      refused(R"({"status": "success", "duration_ms": 1, "kind": "initial", "drive_kind": "nvme"})",
              kVariant, "`ssd`, `hdd`, `unknown`"),
      refused(extra_error.dump(), kUnknownField, "`error`, expected one of `status`, `duration_ms`"),
      refused(extra_tree.dump(), kUnknownField, "`tree`"),
      refused(R"({})", kMissing, "`status`"),
      refused(R"({"status": "success", "kind": "initial"})", kMissing, "`duration_ms`"),
      refused(short_array.dump(), kLength, "invalid length 24, expected an array of 25 elements"),
      refused(long_array.dump(), kLength, "invalid length 26"),
  });
}

// Only reason is required; kind, duration_ms, scanned_bytes and volume_used_bytes are optional
// and, unlike removable in scan results, each is omitted on write when absent.
TEST(Records, ScanCancelled) {
  // The array form has five positions: reason, kind, duration_ms, scanned_bytes,
  // volume_used_bytes, so ["app_closed", null, null, 7, null] sets only scanned_bytes.
  check_record<event::ScanCancelledProperties>({
      ok(R"({"reason": "new_scan"})", R"({"reason":"new_scan"})"),
      ok(R"({"reason": "new_scan", "kind": null, "duration_ms": null})", R"({"reason":"new_scan"})"),
      ok(R"({"reason": {"app_closed": null}, "scanned_bytes": 7})",
         R"({"reason":"app_closed","scanned_bytes":7})"),
      ok(R"({"reason": "new_scan", "kind": "rescan", "duration_ms": 0, "scanned_bytes": 1,
             "volume_used_bytes": 2})",
         R"({"duration_ms":0,"kind":"rescan","reason":"new_scan","scanned_bytes":1,"volume_used_bytes":2})"),
      ok(R"({"reason": "new_scan", "duration_ms": 18446744073709551615})"),
      ok(R"(["app_closed", null, null, 7, null])", R"({"reason":"app_closed","scanned_bytes":7})"),
      refused(R"({"kind": "initial", "duration_ms": 1200})", kMissing, "`reason`"),
      refused(R"({})", kMissing, "`reason`"),
      refused(R"({"reason": "App_Closed"})", kVariant, "expected one of `new_scan`, `app_closed`"),
      refused(R"({"reason": "user"})", kVariant, "`new_scan`, `app_closed`"),
      refused(R"({"reason": "new_scan", "duration_ms": -1})", kValue),
      refused(R"({"reason": "new_scan", "duration_ms": 2.0})", kType),
      refused(R"(["app_closed", null, null, 7])", kLength, "expected an array of 5 elements"),
      refused(R"(["app_closed", null, null, 7, null, null])", kLength),
  });
}

// Five fields are required and five optional; among the optional ones volume_used_bytes is written
// as null when absent, while stuck_in, stuck_secs and the folder counters are omitted.
TEST(Records, ScanStillRunning) {
  // Written once in declaration order so it serves both the full ok case and, with one extra key,
  // the unknown-field case.
  const std::string all_ten =
      R"("elapsed_min": 5, "scanned_bytes": 1, "volume_used_bytes": 2, "drive_kind": "ssd",
         "target_kind": "volume", "kind": "rescan", "stuck_in": "removable", "stuck_secs": 3,
         "timed_out_folders": 0, "cloud_skipped_folders": 0)";
  // In the positional form the third slot is volume_used_bytes, which may be null, while a null in
  // the first or second slot, elapsed_min or scanned_bytes, is a type error.
  check_record<event::ScanStillRunningProperties>({
      ok(R"({"elapsed_min": 1, "scanned_bytes": 0, "drive_kind": "hdd", "target_kind": "folder",
             "kind": "initial"})",
         R"({"drive_kind":"hdd","elapsed_min":1,"kind":"initial","scanned_bytes":0,)"
         R"("target_kind":"folder","volume_used_bytes":null})"),
      ok("{" + all_ten + "}",
         R"({"cloud_skipped_folders":0,"drive_kind":"ssd","elapsed_min":5,"kind":"rescan",)"
         R"("scanned_bytes":1,"stuck_in":"removable","stuck_secs":3,"target_kind":"volume",)"
         R"("timed_out_folders":0,"volume_used_bytes":2})"),
      ok(R"({"elapsed_min": 1, "scanned_bytes": 0, "drive_kind": "hdd", "target_kind": "folder",
             "kind": "initial", "stuck_in": null})",
         R"({"drive_kind":"hdd","elapsed_min":1,"kind":"initial","scanned_bytes":0,)"
         R"("target_kind":"folder","volume_used_bytes":null})"),
      ok(R"([1, 0, null, "unknown", "unknown", "initial", null, null, null, null])",
         R"({"drive_kind":"unknown","elapsed_min":1,"kind":"initial","scanned_bytes":0,)"
         R"("target_kind":"unknown","volume_used_bytes":null})"),
      refused(R"({"elapsed_min": 1, "scanned_bytes": 0, "target_kind": "folder", "kind": "initial"})",
              kMissing, "`drive_kind`"),
      refused(R"({"elapsed_min": 1, "scanned_bytes": 0, "drive_kind": "hdd", "target_kind": "folder",
                  "kind": "initial", "stuck_in": "network"})",
              kVariant,
              "expected one of `cloud_folder`, `protected_folder`, `network_volume`, `removable`, "
              "`other`"),
      refused("{" + all_ten + R"(, "elapsed_ms": 60000})", kUnknownField, "`elapsed_ms`"),
      refused(R"([null, 0, null, "unknown", "unknown", "initial", null, null, null, null])", kType),
      refused(R"([1, null, null, "unknown", "unknown", "initial", null, null, null, null])", kType),
      refused(R"([1, 0, null, "unknown", "unknown", "initial", null, null, null])", kLength,
              "expected an array of 10 elements"),
  });
}

// Exception reports take free-form kind and message strings, a source from a two-name set, and
// frames that default to an empty list when absent but are refused when null.
TEST(Records, ExceptionReport) {
  // Each frame can be an object or a [function, file, line] array; file is required, even as an
  // empty string, and line may be null or missing but 4294967296, one past the 32-bit unsigned
  // maximum, is an invalid value.
  check_record<analytics::exception::ExceptionProperties>({
      ok(R"({"source": "webview", "kind": "TypeError", "message": "x", "handled": false})",
         R"({"frames":[],"handled":false,"kind":"TypeError","message":"x","source":"webview"})"),
      ok(R"({"source": "cpp", "kind": "panic", "message": "m", "handled": false,
             "frames": [{"function": "f", "file": "", "line": null}, ["g", "a.ts", 7]]})",
         R"({"frames":[{"file":"","function":"f","line":null},{"file":"a.ts","function":"g","line":7}],)"
         R"("handled":false,"kind":"panic","message":"m","source":"cpp"})"),
      ok(R"({"source": "webview", "kind": "E", "message": "x", "handled": false,
             "frames": [{"function": "f", "file": "a.js"}]})",
         R"({"frames":[{"file":"a.js","function":"f","line":null}],)"
         R"("handled":false,"kind":"E","message":"x","source":"webview"})"),
      refused(R"({"source": "webview", "kind": "E", "message": "x", "handled": false, "frames": null})",
              kType),
      refused(R"({"source": "webview", "kind": "E", "message": "x"})", kMissing, "`handled`"),
      refused(R"({"source": "js", "kind": "E", "message": "x", "handled": false})", kVariant,
              "`cpp`, `webview`"),
      refused(R"({"source": "native", "kind": "E", "message": "x", "handled": false})", kVariant,
              "`cpp`, `webview`"),
      refused(R"({"source": "webview", "kind": "E", "message": "x", "handled": false,
                  "frames": [{"function": "f", "line": 1}]})",
              kMissing, "`file`"),
      refused(R"({"source": "webview", "kind": "E", "message": "x", "handled": false,
                  "frames": [{"function": "f", "file": "a", "line": 4294967296}]})",
              kValue),
      refused(R"({"source": "webview", "kind": "E", "message": "x", "handled": false, "stack": ""})",
              kUnknownField, "`stack`"),
  });
}

// Every name of every set reads back as itself and nothing else does.
template <typename E>
void round_trip_names() {
  // Walks the name table itself, so adding a name to a set is automatically covered by this check.
  for (std::string_view name : record::Names<E>::names) {
    // Lookup by name must succeed for every listed name; a failure here means the table and the
    // lookup disagree.
    auto value = record::from_name<E>(name);
    ASSERT_TRUE(value) << name;
    // name_of must invert from_name exactly, which also rules out two names mapping to one value.
    EXPECT_EQ(record::name_of(*value), name);
    // The JSON form of a value is the bare name string, the same form the record writers emit.
    EXPECT_EQ(record::write_value(*value), Json(std::string(name)));
    // Reading goes through the JSON path, not just from_name, so read_value must agree with the
    // table too.
    EXPECT_EQ(record::read_value<E>(Json(std::string(name))), *value);
  }
  // Several sets contain `other` in lower case, so refusing `Other` also checks that lookup is
  // case-sensitive.
  EXPECT_FALSE(record::from_name<E>("Other"));
}

// Every enumeration used by the records and the envelope is listed, including the event names, so
// each table is checked once on its own rather than through a record.
TEST(Records, EveryEnumerationTable) {
  round_trip_names<event::TargetKind>();
  round_trip_names<event::DriveKind>();
  round_trip_names<event::FileSystemKind>();
  round_trip_names<event::ScanFailureReason>();
  round_trip_names<event::ScanKind>();
  round_trip_names<event::StuckIn>();
  round_trip_names<event::Screen>();
  round_trip_names<event::ScanStatus>();
  round_trip_names<event::ScanCancelReason>();
  round_trip_names<event::ActionScreen>();
  round_trip_names<event::Action>();
  round_trip_names<event::ActionSource>();
  round_trip_names<event::ItemKind>();
  round_trip_names<event::CleanupStatus>();
  round_trip_names<event::EventName>();
  round_trip_names<analytics::exception::ExceptionSource>();
}

// The envelope reads as {name, properties} or a two-element array; properties may be absent or
// null only for app_started, and inner records keep all their own shapes, arrays included.
TEST(Envelope, ReadingAnEvent) {
  // Same harness as the records, with the event reader and writer, and an explicit vector because
  // the lambdas here are not template-bound.
  check([](const Json& j) { return event::read_event(j); },
        [](const event::Event& e) { return event::write_event(e); },
        std::vector<Case>{
            ok(R"({"name": "app_started"})", R"({"name":"app_started"})"),
            ok(R"({"name": "app_started", "properties": null})", R"({"name":"app_started"})"),
            ok(R"(["app_started", null])", R"({"name":"app_started"})"),
            ok(R"({"properties": {"screen": "start"}, "name": "screen_viewed"})",
               R"({"name":"screen_viewed","properties":{"screen":"start"}})"),
            ok(R"({"name": {"screen_viewed": null}, "properties": {"screen": "results"}})",
               R"({"name":"screen_viewed","properties":{"screen":"results"}})"),
            ok(R"(["screen_viewed", ["results"]])",
               R"({"name":"screen_viewed","properties":{"screen":"results"}})"),
            ok(R"({"name": "action_clicked", "properties": {"screen": "start", "action": "start_scan"}})",
               R"({"name":"action_clicked","properties":{"action":"start_scan","screen":"start"}})"),
            ok(R"({"name": "scan_started", "properties": {"kind": "initial"}})"),
            ok(R"({"name": "scan_finished", "properties": {"status": "success", "duration_ms": 1, "kind": "initial"}})"),
            ok(R"({"name": "scan_cancelled", "properties": {"reason": "new_scan"}})"),
            ok(R"({"name": "scan_still_running", "properties": [15, 9, 3, "ssd", "volume", "initial", null, null, 0, 0]})"),
            ok(R"({"name": "app_closed", "properties": [true, 5]})",
               R"({"name":"app_closed","properties":{"scan_in_progress":true,"session_duration_ms":5}})"),
            ok(R"({"name": "cleanup_finished", "properties": ["success", 1, 0, 4096]})"),
            ok(R"({"name": "exception", "properties": {"source": "webview", "kind": "E", "message": "m", "handled": false}})"),
            refused(R"({"name": "app_started", "properties": {}})", kType),
            refused(R"(["app_started"])", kLength, "invalid length 1"),
            refused(R"([])", kLength, "invalid length 0"),
            refused(R"(["app_started", null, null])", kLength, "invalid length 3"),
            refused(R"({"name": "screen_viewed"})", kMissing, "`properties`"),
            refused(R"({"name": "Screen_Viewed", "properties": {"screen": "start"}})", kVariant,
                    "`app_started`, `screen_viewed`, `action_clicked`, `scan_started`, "
                    "`scan_finished`, `scan_cancelled`, `scan_still_running`, `app_closed`, "
                    "`cleanup_finished`, `exception`"),
            refused(R"({"name": "screen viewed", "properties": {"screen": "start"}})", kVariant),
            refused(R"({"name": "screen_viewed", "properties": {"screen": "start"}, "source": "ui"})",
                    kValue, "`name` or `properties`"),
            refused(R"({"name": "app_started", "extra": 1})", kValue, "string \"extra\""),
            refused(R"({"name": {"screen_viewed": 1}, "properties": {"screen": "results"}})", kType),
            refused(R"({"name": {}})", kValue),
            refused(R"({"name": {"screen_viewed": null, "app_started": null}})", kValue),
            refused(R"(["screen_viewed", null])", kType),
            refused(R"({"name": "screen_viewed", "properties": null})", kType),
            refused(R"({"name": "screen_viewed", "properties": "start"})", kType),
            refused(R"([{"screen_viewed": null}, ["results"]])", kType),
            refused(R"([1, null])", kType),
            refused(R"(["unknown_event", null])", kVariant),
            refused(R"({"properties": {"screen": "start"}})", kMissing, "`name`"),
            refused(R"({})", kMissing, "`name`"),
            refused(R"("app_started")", kType),
            refused(R"(null)", kType),
            refused(R"(7)", kType),
            // The same key is an unknown field inside properties.
            refused(R"({"name": "screen_viewed", "properties": {"screen": "start", "source": "ui"}})",
                    kUnknownField, "`source`"),
            refused(R"({"name": "scan_started", "properties": {"kind": "full"}})", kVariant),
        });
}

// Builds events in code rather than from JSON, checking that the writer alone yields the envelope
// with properties omitted for app_started and absent optionals dropped.
TEST(Envelope, WritingEveryEvent) {
  // No properties key is written for app_started, matching the accepted input forms with
  // properties absent or null.
  EXPECT_EQ(event::write_event(event::Event::app_started()).dump(), R"({"name":"app_started"})");
  // Designated initializers name every field, so a reordering of the struct's fields fails to
  // compile here rather than writing wrong values.
  EXPECT_EQ(event::write_event(event::Event::app_closed({.scan_in_progress = false,
                                                         .session_duration_ms = 1234}))
                .dump(),
            R"({"name":"app_closed","properties":{"scan_in_progress":false,"session_duration_ms":1234}})");
  // Every optional except scanned_bytes is nullopt, so the written properties keep only reason and
  // that one count.
  EXPECT_EQ(event::write_event(event::Event::scan_cancelled(
                                   {.reason = event::ScanCancelReason::app_closed,
                                    .kind = std::nullopt,
                                    .duration_ms = std::nullopt,
                                    .scanned_bytes = 4096,
                                    .volume_used_bytes = std::nullopt}))
                .dump(),
            R"({"name":"scan_cancelled","properties":{"reason":"app_closed","scanned_bytes":4096}})");
  // Brace-initialised with a single enum value, the record's only field.
  EXPECT_EQ(event::write_event(event::Event::screen_viewed({event::Screen::settings})).dump(),
            R"({"name":"screen_viewed","properties":{"screen":"settings"}})");
  // Whatever is written reads back as the same event.
  event::ScanStillRunningProperties still;
  // Only two fields are set; the rest keep their default member values, which must themselves be
  // writable and readable back for the comparison below to pass.
  still.elapsed_min = 15;
  // Sets an optional enum so the round trip covers a written optional, not only omitted ones.
  still.stuck_in = event::StuckIn::other;
  // Four events of different shapes: no properties, one enum, a mostly defaulted record, and
  // nested frames.
  for (const event::Event& e :
       {event::Event::app_started(), event::Event::screen_viewed({event::Screen::scanning}),
        event::Event::scan_still_running(still),
        event::Event::exception({.kind = "panic", .message = "m", .frames = {{"f", "a", 1}}})}) {
    // The writer's Json goes straight back into the reader without a text dump, so this checks the
    // value mapping, not the formatting.
    auto back = event::read_event(event::write_event(e));
    // A failed read stops this test here so the comparison never dereferences an empty result.
    ASSERT_TRUE(back) << back.error().message;
    // Relies on Event equality comparing properties too, so a field dropped or altered on either
    // side shows as a mismatch.
    EXPECT_EQ(*back, e);
  }
}

}  // namespace
