// Entry point. Start-up proper lands with the shell; for now the executable
// runs the administrator helper or reports its version.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "elevated/elevated.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--measure-as-admin") {
    // The helper runs without a logger: nothing it meets is logged.
    spdlog::set_level(spdlog::level::off);
    std::vector<std::string> args(argv + 2, argv + argc);
    if (auto done = elevated::run_helper(args); !done) {
      std::fprintf(stderr, "%s\n", done.error().display().c_str());
      return 1;
    }
    return 0;
  }
  std::printf("quillmere %s\n", QUILLMERE_VERSION);
  return 0;
}
