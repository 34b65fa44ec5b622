// Exceptions that escape a thread's body ("panics"): every thread boundary
// catches them and hands them to one process-wide hook, which start-up
// replaces to report crashes. The default hook prints the panic to
// standard error.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "util/stack.h"

namespace util {

// Where a panic was raised in the source.
struct PanicLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

struct PanicInfo {
  std::string kind;     // the exception's type, demangled ("std::runtime_error")
  // what(), or a fixed text for non-standard exceptions; at most
  // kMaxKeptMessage bytes of it, so a giant one costs no time in a crash.
  // Every reader cuts far shorter and marks its own cut.
  std::string message;
  bool has_text = true;  // false when the exception carried no text of its own
  std::string thread;   // the OS name of the panicking thread
  std::string where;    // the boundary that caught it ("task", "scan thread", ...)
  PanicLocation location;
  // As deep as it was known: where a Panic was thrown, where std::terminate
  // found an exception nobody catches (nothing unwound yet), or else the
  // boundary that caught it.
  Stack stack;
};

// The exception our own code throws when an invariant breaks. It remembers
// where it was thrown and the stack there, which a boundary catching it
// later could no longer see.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message,
                 std::source_location where = std::source_location::current());

  const PanicLocation& location() const { return location_; }
  const Stack& stack() const { return stack_; }

 private:
  PanicLocation location_;
  Stack stack_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

using PanicHook = std::function<void(const PanicInfo&)>;

// Describes the exception `error` caught at `where` on the calling thread.
// `stack` is the calling thread's stack for an exception that carries none
// of its own (anything but a Panic); `at` is the catching code.
PanicInfo panic_info(const std::exception_ptr& error, std::string_view where, Stack stack = {},
                     std::source_location at = std::source_location::current());

// Runs the current hook with `info`. Never throws.
void panicked(const PanicInfo& info);
// Describes the exception being handled and runs the hook; call it inside a
// catch block.
void panicked_here(std::string_view where,
                   std::source_location at = std::source_location::current());

// Swaps the hook; take_panic_hook answers the current one (the default
// hook when none was set) so a new hook can call it after its own work.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// How much of an exception's text a PanicInfo keeps.
inline constexpr std::size_t kMaxKeptMessage = 64 * 1024;

// What the default hook prints: "thread '<thread>' panicked at <where>: <message>",
// with the message cut to at most this many bytes, "…" included, so that a giant one does
// not flood standard error.
inline constexpr std::size_t kMaxPrintedMessage = 4096;
std::string default_panic_text(const PanicInfo& info);

}  // namespace util
