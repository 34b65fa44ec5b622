// Errors as values: a message with a chain of context phrases, an optional
// operating-system error, and a tag for failures that came from a panic
// (an exception that escaped a body).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace err {

// The kinds the program tells apart; everything else is Other.
enum class Kind { NotFound, PermissionDenied, TimedOut, Interrupted, Other };

// An input/output error of the operating-system interface: a kind and, when
// the system returned one, its errno. Errors the program makes itself (the
// listing time-out, a cancelled scan) have a kind but no code.
struct OsError {
  Kind kind = Kind::Other;
  std::optional<int> code;

  friend bool operator==(const OsError&, const OsError&) = default;
};

Kind kind_of_errno(int code);

class Error {
 public:
  // A plain message without an OS error.
  explicit Error(std::string message);

  // An OS error from errno; the message is the system's text for it.
  static Error from_errno(int code);
  // An OS-style error the program made itself (no errno).
  static Error io(Kind kind, std::string message);
  // What a listing answers when the scan's cancel flag was seen. Interrupted,
  // but without an errno, so it never looks like a real EINTR.
  static Error cancelled();
  // A failure that came from an exception escaping a body.
  static Error panicked(std::string message);

  // Wraps this error in a context phrase, which becomes the new message.
  Error context(std::string phrase) &&;
  Error context(std::string phrase) const&;

  // The outermost text.
  const std::string& message() const { return links_.front().text; }
  // Every text from the outermost inwards, the message first.
  std::vector<std::string> chain() const;
  // The first OS error from the outermost link inwards, if any.
  std::optional<OsError> os_error() const;
  // The errno of that first OS error, if it has one.
  std::optional<int> os_code() const;

  bool is_panicked() const { return panicked_; }
  bool is_cancelled() const;
  bool is_kind(Kind kind) const;

  // "message: cause: cause".
  std::string display() const;

 private:
  struct Link {
    std::string text;
    std::optional<OsError> os;
  };
  Error() = default;

  std::vector<Link> links_;
  bool panicked_ = false;
};

template <typename T>
using Result = std::expected<T, Error>;
// Nothing, or an error text that reaches the user unchanged (the answers of
// operations whose failures are shown as they are).
using TextStatus = std::expected<void, std::string>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail_errno(int code) {
  return std::unexpected<Error>(Error::from_errno(code));
}

}  // namespace err
