// The call stack of the current thread, captured cheaply where a panic starts
// and turned into text only when a report is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// Return addresses, innermost first. Never fails; empty when the unwinder
// finds nothing.
using Stack = std::vector<std::uintptr_t>;

// The calling thread's stack, from the caller of capture_stack outward, at
// most `max_frames` deep.
Stack capture_stack(std::size_t max_frames = 64);

// `stack` in the short text form crash reports read: per frame a line
// "N: function", further lines with the names of functions inlined into it,
// and after a name "at file:line:column" when the line tables know it.
// Names are demangled; a frame without a symbol is "<unknown>".
std::string render_stack(const Stack& stack);

// Starts reading the symbol and line tables of the program and its
// libraries on a thread of its own, once per process, so that a crash
// report does not spend its time limit on them. A stack rendered meanwhile
// waits for that reading instead of doing it a second time.
void load_stack_names();
// Whether those tables have been read.
bool stack_names_loaded();

}  // namespace util
