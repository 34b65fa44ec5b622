/*
 * Checks how a scan error is mapped to a failure reason plus an optional errno, and that every
 * reason's JSON name round-trips through both nlohmann json types. A panic is classified as
 * crashed whatever its text. Errors made from an errno keep that code, even through added context.
 * Errors without one, such as a timeout or a cancel, still get a reason but no code.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "analytics/event.h"

namespace {

using analytics::event::Classified;
using analytics::event::ScanFailureReason;

// The panic case carries a not-found text, which shows that the panic kind is checked before
// anything in the text.
TEST(Classify, Table) {
  struct Case {
    const char* name;
    err::Error error;
    Classified want;
  } cases[] = {
      {"panic, whatever its text", err::Error::panicked("No such file or directory"),
       {ScanFailureReason::crashed, std::nullopt}},
      {"ENOENT", err::Error::from_errno(ENOENT), {ScanFailureReason::not_found, ENOENT}},
      {"EACCES", err::Error::from_errno(EACCES), {ScanFailureReason::permission_denied, EACCES}},
      {"EPERM", err::Error::from_errno(EPERM), {ScanFailureReason::permission_denied, EPERM}},
      {"listing timed out", err::Error::io(err::Kind::TimedOut, "listing timed out"),
       {ScanFailureReason::io_error, std::nullopt}},
      {"cancelled before the root was listed", err::Error("scan cancelled"),
       {ScanFailureReason::other, std::nullopt}},
      {"EIO wrapped in context", err::Error::from_errno(EIO).context("couldn't read the root"),
       {ScanFailureReason::io_error, EIO}},
      {"a real EINTR", err::Error::from_errno(EINTR), {ScanFailureReason::io_error, EINTR}},
  };
  for (const auto& c : cases) {
    // Classified compares the reason and the optional errno together, so a wrong or missing code
    // fails as well.
    EXPECT_EQ(analytics::event::classify(c.error), c.want) << c.name;
  }
}

TEST(Classify, JsonNames) {
  const std::pair<ScanFailureReason, const char*> names[] = {
      {ScanFailureReason::not_found, "not_found"},
      {ScanFailureReason::permission_denied, "permission_denied"},
      {ScanFailureReason::io_error, "io_error"},
      {ScanFailureReason::crashed, "crashed"},
      {ScanFailureReason::start_failed, "start_failed"},
      {ScanFailureReason::results_unreadable, "results_unreadable"},
      {ScanFailureReason::other, "other"},
  };
  for (const auto& [value, name] : names) {
    // Assigning converts through the enum's JSON conversion, and get<> converts back.
    nlohmann::json j = value;
    EXPECT_EQ(j, name);
    EXPECT_EQ(j.get<ScanFailureReason>(), value);
    // Records with a fixed field order use ordered_json: still the name.
    nlohmann::ordered_json o = value;
    EXPECT_EQ(o.dump(), std::string("\"") + name + "\"");
    EXPECT_EQ(o.get<ScanFailureReason>(), value);
  }
  // Names must match exactly: a differently cased name throws instead of mapping to a reason.
  EXPECT_THROW(nlohmann::json("Not_Found").get<ScanFailureReason>(), std::exception);
}

}  // namespace
