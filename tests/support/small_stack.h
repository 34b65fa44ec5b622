// Runs a body on a thread with a small stack, to show that a walk over a
// deep structure needs no stack frame per level: one that does overflows it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include <gtest/gtest.h>

namespace test {

// Far less than one frame per level of a tree of 100,000 levels needs.
inline constexpr std::size_t kSmallStack = 512 * 1024;

// Runs `body` on a thread with kSmallStack and waits for it.
inline void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int made =
      ::pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body));
  ::pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  ::pthread_join(thread, nullptr);
}

}  // namespace test
