// The one fatal stop: message on standard output, exit status 1.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace kalvitro {

void fatal_stop(const char* message) {
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // exit() flushes the sample file's buffered lines too; configuration files
  // are only ever renamed into place complete, so nothing is left torn.
  std::exit(1);
}

void fatal_item(const char* item) {
  std::fputc(' ', stdout);
  fatal_stop(item);
}

}  // namespace kalvitro
