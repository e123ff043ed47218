// Zorvane AI Studio: the desktop program.
#include <cstdio>

#include "lib/logging.h"

int main() {
  if (auto installed = zorvane::logging::install(); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 101;
  }
  return 0;
}
