/*
 * Starts named threads in two ways. start_detached gives a heap-allocated Started to a detached
 * thread that runs its body under run_guarded. run_on_thread starts a joinable thread whose body
 * is not guarded, then blocks in pthread_join until that thread ends. In both cases start passes
 * ownership of the Started to thread_main.
 */
#include "util/thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

#include "util/log.h"
#include "util/panic.h"

namespace util {
namespace {

struct Started {
  std::string name;
  std::function<void()> body;
  // Only run_on_thread sets this to false, so its body runs without run_guarded.
  bool guarded = true;
};

void* thread_main(void* raw) {
  // Takes back the record that start released, so the record is freed once the body returns.
  std::unique_ptr<Started> started(static_cast<Started*>(raw));
  if (!started->name.empty()) set_thread_name(started->name);
  // An unnamed thread is reported as "thread".
  if (started->guarded)
    run_guarded(started->name.empty() ? "thread" : started->name, started->body);
  else
    started->body();
  return nullptr;
}

// Starts a thread; detached ones free themselves, a joinable one is answered.
err::Result<pthread_t> start(std::unique_ptr<Started> started, std::size_t stack_bytes,
                             bool detached) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return err::fail_errno(rc);
  if (stack_bytes != 0) ::pthread_attr_setstacksize(&attr, stack_bytes);
  if (detached) ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // The record stays owned by `started` until creation succeeds. A failed pthread_create therefore
  // frees it here, and the body never runs.
  int rc = ::pthread_create(&thread, &attr, thread_main, started.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return err::fail_errno(rc);
  started.release();  // the thread owns it now
  return thread;
}

}  // namespace

void set_thread_name(const std::string& name) {
  // The kernel keeps 15 bytes plus the terminator; longer names are refused
  // outright, so cut them.
  std::string shortened = name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), shortened.c_str());
  if (shortened != name) log<"quillmere::util">().debug("thread {} started", name);
}

bool run_guarded(std::string_view where, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    log<"quillmere::util">().error("{} panicked: {}", where, e.what());
    panicked_here(where);
  } catch (...) {
    log<"quillmere::util">().error("{} panicked", where);
    panicked_here(where);
  }
  return false;
}

err::Status start_detached(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  auto started = start(std::make_unique<Started>(Started{std::move(name), std::move(body)}),
                       stack_bytes, true);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

bool spawn_detached(std::string name, std::function<void()> body) {
  return start_detached(std::move(name), 0, std::move(body)).has_value();
}

err::Status run_on_thread(std::string name, std::size_t stack_bytes,
                          const std::function<void()>& body) {
  auto started =
      start(std::make_unique<Started>(Started{std::move(name), body, false}), stack_bytes, false);
  if (!started) return std::unexpected(std::move(started.error()));
  ::pthread_join(*started, nullptr);
  return {};
}

}  // namespace util
