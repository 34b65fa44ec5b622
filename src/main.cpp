// Entry point: the administrator helper mode, or the desktop application.
#include "lib/startup.h"

int main(int argc, char** argv) { return lib::main(argc, argv); }
