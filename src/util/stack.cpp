#include "util/stack.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>


namespace util {
namespace {

// One state for the process: libbacktrace keeps what it has read of the
// executable's debug sections there, and may be used from any thread.
backtrace_state* state() {
  static backtrace_state* const s =
      backtrace_create_state(nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return s;
}

std::once_flag tables_once;

// libbacktrace reads the tables of every loaded object at its first lookup
// (a few hundred milliseconds with system debug files); a second thread
// arriving meanwhile would read them all again. They are read when a report
// needs them, not ahead: kept in memory they cost a running program about
// 40 MiB.
backtrace_state* loaded_state() {
  std::call_once(tables_once, [] {
    const auto here = reinterpret_cast<std::uintptr_t>(&loaded_state);
    backtrace_pcinfo(
        state(), here, [](void*, std::uintptr_t, const char*, int, const char*) { return 0; },
        [](void*, const char*, int) {}, nullptr);
  });
  return state();
}

std::string demangled(const char* name) {
  if (name == nullptr) return "<unknown>";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

struct Rendering {
  std::string text;
  std::size_t number = 0;
  bool first = true;  // the next name opens the frame
};

// Called innermost first for each function of one address, inlined ones
// included; the last call is the function the address belongs to.
int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto& r = *static_cast<Rendering*>(data);
  if (function == nullptr && file == nullptr) return 0;  // nothing known: the symbol table may be
  const std::string name = demangled(function);
  if (r.first) {
    r.text += fmt::format("{:4}: {}\n", r.number, name);
    r.first = false;
  } else {
    r.text += fmt::format("      {}\n", name);
  }
  if (file != nullptr && line > 0) r.text += fmt::format("             at {}:{}:0\n", file, line);
  return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  *static_cast<std::string*>(data) = demangled(symbol);
}

}  // namespace

Stack capture_stack(std::size_t max_frames) {
  Stack stack;
  stack.reserve(max_frames);
  backtrace_simple(
      state(), /*skip=*/1,
      [](void* data, std::uintptr_t pc) {
        auto& out = *static_cast<Stack*>(data);
        if (out.size() == out.capacity()) return 1;
        out.push_back(pc);
        return 0;
      },
      [](void*, const char*, int) {}, &stack);
  return stack;
}

std::string render_stack(const Stack& stack) {
  backtrace_state* const tables = loaded_state();
  Rendering r;
  for (const std::uintptr_t pc : stack) {
    r.first = true;
    backtrace_pcinfo(tables, pc, on_line, [](void*, const char*, int) {}, &r);
    if (r.first) {
      // No line tables (a system library): the symbol table still names it.
      std::string name = "<unknown>";
      backtrace_syminfo(tables, pc, on_symbol, [](void*, const char*, int) {}, &name);
      r.text += fmt::format("{:4}: {}\n", r.number, name);
    }
    ++r.number;
  }
  return std::move(r.text);
}

}  // namespace util
