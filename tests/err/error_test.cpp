/*
 * Checks the error type: a message wrapped in layers of context, an OS error found beneath that
 * context, cancelled and panicked states kept apart from ordinary errors, and the mapping of errno
 * values to kinds.
 */
#include "err/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(Error, DisplaysMessageThenEachCause) {
  // Each context call wraps the error in a new layer: message() shows only the outermost text,
  // display() joins every layer with ": ", and the chain holds all three.
  err::Error e = err::Error::from_errno(ENOENT).context("error reading paths").context(
      "error running the helper");
  EXPECT_EQ(e.message(), "error running the helper");
  EXPECT_EQ(e.display(),
            "error running the helper: error reading paths: No such file or directory (os error 2)");
  EXPECT_EQ(e.chain().size(), 3u);
}

TEST(Error, OsErrorIsFoundThroughContext) {
  err::Error e = err::Error::from_errno(EIO).context("couldn't list");
  ASSERT_TRUE(e.os_error());
  EXPECT_EQ(e.os_error()->kind, err::Kind::Other);
  EXPECT_EQ(e.os_code(), EIO);
  // An error made from text alone carries no OS error.
  EXPECT_FALSE(err::Error("plain").os_error());
}

TEST(Error, CancelledIsNotARealInterrupt) {
  err::Error cancelled = err::Error::cancelled();
  err::Error eintr = err::Error::from_errno(EINTR);
  EXPECT_TRUE(cancelled.is_cancelled());
  EXPECT_EQ(cancelled.message(), "scan cancelled");
  EXPECT_FALSE(eintr.is_cancelled());
  EXPECT_TRUE(eintr.is_kind(err::Kind::Interrupted));
  // Cancellation is a state of its own, not recognised by its message text.
  EXPECT_FALSE(err::Error("scan cancelled").is_cancelled());
}

TEST(Error, KindsOfErrno) {
  struct Case {
    int code;
    err::Kind kind;
  } cases[] = {
      {ENOENT, err::Kind::NotFound},      {EACCES, err::Kind::PermissionDenied},
      {EPERM, err::Kind::PermissionDenied}, {ETIMEDOUT, err::Kind::TimedOut},
      {EINTR, err::Kind::Interrupted},    {ENOTDIR, err::Kind::Other},
  };
  // An errno with no kind of its own, such as ENOTDIR, maps to Other.
  for (const auto& c : cases) EXPECT_EQ(err::kind_of_errno(c.code), c.kind) << c.code;
}

TEST(Error, PanickedSurvivesContext) {
  err::Error e = err::Error::panicked("the scan thread panicked").context("scan failed");
  EXPECT_TRUE(e.is_panicked());
}

}  // namespace
