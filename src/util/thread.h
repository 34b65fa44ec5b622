// Detached helper threads with a "quillmere-…" name.
#pragma once

#include <functional>
#include <string>

namespace util {

// The calling thread's OS name: `name` cut to the 15 bytes Linux keeps.
void set_thread_name(const std::string& name);

// Starts a detached thread named `name` running `body`. An exception that
// escapes `body` is caught and logged there, never propagated. Answers false
// when the operating system could not start the thread (`body` then never
// runs).
bool spawn_detached(std::string name, std::function<void()> body);

}  // namespace util
