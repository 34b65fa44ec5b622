// Crash reports: the panic hook that records an escaped exception as the
// analytics event "exception" before the previous hook runs.
#pragma once

#include <chrono>
#include <memory>

#include "analytics/analytics.h"
#include "util/panic.h"

namespace lib {

// Puts the reporting hook in front of the current panic hook, which it
// calls after its own work. Reports go to `analytics` only while it is on
// and has a provider; each provider is then flushed for up to
// `flush_limit`, one after the other. A panic inside a report on the same
// thread is passed on without being reported again; a provider that throws
// is skipped, and the others still get the report and their flush. A panic
// on a thread that holds the analytics identity lock records nothing and
// only flushes; on other threads the report waits at most `lock_wait` for
// that lock. The symbol tables that name a report's frames are read at the
// first report, before the flush and not out of its limit.
void install_crash_hook(std::shared_ptr<analytics::Analytics> analytics,
                        std::chrono::milliseconds flush_limit = std::chrono::milliseconds(2000),
                        std::chrono::milliseconds lock_wait = std::chrono::milliseconds(2000));

// Makes an exception that escapes everything (std::terminate) a panic too:
// the hook runs, then the previous terminate handler unless it is the C++
// runtime's default, which would print the whole message a second time.
// Once per process.
void install_terminate_handler();

}  // namespace lib
