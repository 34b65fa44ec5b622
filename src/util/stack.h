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


}  // namespace util
