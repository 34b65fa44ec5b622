/*
 * Builds Error values as a list of links, outermost first, each with a text and an optional OS
 * error. context() puts a new link at the front, so display() and chain() read from the outside
 * in. The query methods take the first link that carries an OS error.
 */
#include "err/error.h"

#include <cerrno>
#include <cstring>

namespace err {

// EACCES and EPERM both map to PermissionDenied; any code not listed, such as ENOSPC, becomes
// Other.
Kind kind_of_errno(int code) {
  switch (code) {
    case ENOENT:
      return Kind::NotFound;
    case EACCES:
    case EPERM:
      return Kind::PermissionDenied;
    case ETIMEDOUT:
      return Kind::TimedOut;
    case EINTR:
      return Kind::Interrupted;
    default:
      return Kind::Other;
  }
}

Error::Error(std::string message) { links_.push_back({std::move(message), std::nullopt}); }

Error Error::from_errno(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  Error e;
  e.links_.push_back({std::string(text) + " (os error " + std::to_string(code) + ")",
                      OsError{kind_of_errno(code), code}});
  return e;
}

Error Error::io(Kind kind, std::string message) {
  Error e;
  e.links_.push_back({std::move(message), OsError{kind, std::nullopt}});
  return e;
}

// The kind is Interrupted but there is no code, so is_cancelled() is true here and false for
// from_errno(EINTR).
Error Error::cancelled() { return io(Kind::Interrupted, "scan cancelled"); }

Error Error::panicked(std::string message) {
  Error e(std::move(message));
  e.panicked_ = true;
  return e;
}

// Example: from_errno(ENOENT).context("error reading paths").display() gives "error reading paths:
// No such file or directory (os error 2)".
Error Error::context(std::string phrase) && {
  links_.insert(links_.begin(), Link{std::move(phrase), std::nullopt});
  return std::move(*this);
}

Error Error::context(std::string phrase) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(phrase));
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out;
  out.reserve(links_.size());
  for (const auto& l : links_) out.push_back(l.text);
  return out;
}

// Context links never carry an OS error, so wrapping an error leaves this answer unchanged.
std::optional<OsError> Error::os_error() const {
  for (const auto& l : links_)
    if (l.os) return l.os;
  return std::nullopt;
}

std::optional<int> Error::os_code() const {
  auto os = os_error();
  return os ? os->code : std::nullopt;
}

bool Error::is_cancelled() const {
  auto os = os_error();
  return os && os->kind == Kind::Interrupted && !os->code;
}

bool Error::is_kind(Kind kind) const {
  auto os = os_error();
  return os && os->kind == kind;
}

std::string Error::display() const {
  std::string out;
  for (const auto& l : links_) {
    if (!out.empty()) out += ": ";
    out += l.text;
  }
  return out;
}

}  // namespace err
