// An analytics provider that keeps what it is given, for tests of the
// start-up, exit and crash paths. Its shutdown can be made to hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/analytics.h"

namespace test {

class FakeProvider : public analytics::Provider {
 public:
  // Shared, so tests of several providers see one order of calls.
  using Journal = std::shared_ptr<std::vector<std::string>>;

  explicit FakeProvider(std::string name = "fake", Journal journal = nullptr)
      : name_(std::move(name)), journal_(journal ? journal : std::make_shared<std::vector<std::string>>()) {}

  std::string_view name() const override { return name_; }

  err::Status capture(const analytics::Report& report) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = on_capture_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (refuse_) return err::fail("refused");
    events_.push_back(analytics::event::write_event(report.event));
    sessions_.push_back(report.session_id.to_string());
    journal_->push_back(name_ + " capture " +
                        std::string(analytics::record::name_of(report.event.name())));
    return {};
  }

  void flush_blocking(std::chrono::nanoseconds limit) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      flush_limits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
      journal_->push_back(name_ + " flush");
      hook = on_flush_;
    }
    if (hook) hook();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    ++shutdowns_;
    journal_->push_back(name_ + " shutdown");
    changed_.notify_all();
    if (hang_) changed_.wait(lock, [&] { return released_; });
  }

  // Shutdowns block until release().
  void hang() {
    std::lock_guard lock(mutex_);
    hang_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void refuse() {
    std::lock_guard lock(mutex_);
    refuse_ = true;
  }
  void on_flush(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_flush_ = std::move(hook);
  }
  // Runs inside capture, on the capturing thread, before the event is kept.
  void on_capture(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_capture_ = std::move(hook);
  }

  std::vector<nlohmann::json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e["name"]);
    return out;
  }
  std::vector<std::string> sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  std::vector<std::chrono::milliseconds> flush_limits() const {
    std::lock_guard lock(mutex_);
    return flush_limits_;
  }
  int shutdowns() const {
    std::lock_guard lock(mutex_);
    return shutdowns_;
  }
  const Journal& journal() const { return journal_; }

 private:
  std::string name_;
  Journal journal_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> events_;
  std::vector<std::string> sessions_;
  std::vector<std::chrono::milliseconds> flush_limits_;
  std::function<void()> on_flush_;
  std::function<void()> on_capture_;
  int shutdowns_ = 0;
  bool hang_ = false, released_ = false, refuse_ = false;
};

// An enabled analytics object over `providers`, with a fresh installation
// id and no identity file (so it cannot be switched by set_enabled).
inline std::shared_ptr<analytics::Analytics> enabled_analytics(
    std::vector<std::shared_ptr<analytics::Provider>> providers, analytics::Now now = {}) {
  return std::make_shared<analytics::Analytics>(
      std::move(providers), analytics::Identity{*util::Uuid::v4(), true}, std::nullopt, "direct",
      std::move(now));
}

}  // namespace test
