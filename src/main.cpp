// Entry point. Start-up proper lands with the shell; for now the executable
// only reports its version.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::printf("quillmere %s\n", QUILLMERE_VERSION);
  return 0;
}
