#include "util/thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>

#include "util/log.h"
#include "util/panic.h"

namespace util {

void set_thread_name(const std::string& name) {
  // The kernel keeps 15 bytes plus the terminator; longer names are refused
  // outright, so cut them.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

bool spawn_detached(std::string name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      set_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
        logger("quillmere::util")->error("thread {} panicked: {}", name, e.what());
        panicked_here(name);
      } catch (...) {
        logger("quillmere::util")->error("thread {} panicked", name);
        panicked_here(name);
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace util
