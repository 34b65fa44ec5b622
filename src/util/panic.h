// Exceptions that escape a thread's body ("panics"): every thread boundary
// catches them and hands them to one process-wide hook, which start-up
// replaces to report crashes. The default hook prints the panic to
// standard error.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace util {

struct PanicInfo {
  std::string kind;     // the exception's type, demangled ("std::runtime_error")
  std::string message;  // what(), or a fixed text for non-standard exceptions
  std::string thread;   // the OS name of the panicking thread
  std::string where;    // the boundary that caught it ("task", "scan thread", ...)
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Describes the exception `error` caught at `where` on the calling thread.
PanicInfo panic_info(const std::exception_ptr& error, std::string_view where);

// Runs the current hook with `info`. Never throws.
void panicked(const PanicInfo& info);
// Describes the exception being handled and runs the hook; call it inside a
// catch block.
void panicked_here(std::string_view where);

// Swaps the hook; take_panic_hook answers the current one (the default
// hook when none was set) so a new hook can call it after its own work.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);

// What the default hook prints: "thread '<thread>' panicked at <where>: <message>".
std::string default_panic_text(const PanicInfo& info);

}  // namespace util
