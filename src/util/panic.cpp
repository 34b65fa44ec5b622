#include "util/panic.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>

#include "util/utf8.h"

namespace util {
namespace {

void default_hook(const PanicInfo& info) {
  std::fprintf(stderr, "%s\n", default_panic_text(info).c_str());
}

struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const PanicHook> hook;
};

// The first kMaxKeptMessage bytes of a text, read no further: what() of a
// giant exception is neither measured nor copied whole.
std::string kept(const char* text) {
  if (text == nullptr) return {};
  return std::string(text, ::strnlen(text, kMaxKeptMessage));
}

HookSlot& slot() {
  // Leaked on purpose: a detached thread may panic while static objects are
  // being destroyed at exit.
  static auto* s = new HookSlot;
  return *s;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string this_thread_name() {
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "<unnamed>";
  return name;
}

PanicLocation location_of(const std::source_location& at) {
  return {at.file_name(), at.line(), at.column()};
}

}  // namespace

Panic::Panic(const std::string& message, std::source_location where)
    : std::runtime_error(message), location_(location_of(where)), stack_(capture_stack()) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

PanicInfo panic_info(const std::exception_ptr& error, std::string_view where, Stack stack,
                     std::source_location at) {
  PanicInfo info;
  info.thread = this_thread_name();
  info.where = std::string(where);
  info.location = location_of(at);
  info.stack = std::move(stack);
  if (!error) {
    info.kind = "unknown";
    info.message = "no exception";
    info.has_text = false;
    return info;
  }
  try {
    std::rethrow_exception(error);
  } catch (const Panic& e) {
    info.kind = demangle(typeid(e).name());
    info.message = kept(e.what());
    info.location = e.location();
    info.stack = e.stack();
  } catch (const std::exception& e) {
    info.kind = demangle(typeid(e).name());
    info.message = kept(e.what());
  } catch (const char* text) {
    // A thrown text is its own message.
    info.kind = "const char*";
    info.message = kept(text);
  } catch (const std::string& text) {
    info.kind = "std::string";
    info.message = text.substr(0, kMaxKeptMessage);
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    info.kind = type != nullptr ? demangle(type->name()) : "unknown";
    info.message = "a non-standard exception";
    info.has_text = false;
  }
  return info;
}

void panicked(const PanicInfo& info) {
  std::shared_ptr<const PanicHook> hook;
  {
    std::lock_guard lock(slot().mutex);
    hook = slot().hook;
  }
  try {
    if (hook && *hook) {
      (*hook)(info);
    } else {
      default_hook(info);
    }
  } catch (...) {
    // A hook that throws has nothing left to report to.
  }
}

void panicked_here(std::string_view where, std::source_location at) {
  // Foreign exceptions are unwound by now: the catch site's stack is the
  // nearest to the thrower still known.
  panicked(panic_info(std::current_exception(), where, capture_stack(), at));
}

PanicHook take_panic_hook() {
  std::lock_guard lock(slot().mutex);
  auto current = std::move(slot().hook);
  slot().hook.reset();
  if (current && *current) return *current;
  return default_hook;
}

void set_panic_hook(PanicHook hook) {
  auto boxed = std::make_shared<const PanicHook>(std::move(hook));
  std::lock_guard lock(slot().mutex);
  slot().hook = std::move(boxed);
}

std::string default_panic_text(const PanicInfo& info) {
  return fmt::format("thread '{}' panicked at {}: {}", info.thread, info.where,
                     shorten_for_display(info.message, kMaxPrintedMessage));
}

}  // namespace util
