// The one fatal stop: message on standard output, exit status 1.
#include <cstdio>
#include <cstdlib>

#include "platform/internal.h"
#include "platform/platform.h"

namespace kalvitro {

void fatal_stop(const char* message) {
  // The sample file's held lines are written out first, in whole lines;
  // configuration files are only ever renamed into place complete, so
  // nothing is left torn.
  static bool stopping = false;
  char lost[512] = "";
  if (!stopping) {
    stopping = true;
    settle_outputs(lost, sizeof lost);
  }
  std::fputs(message, stdout);
  std::fputs(lost, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::exit(1);
}

void fatal_item(const char* item) {
  std::fputc(' ', stdout);
  fatal_stop(item);
}

}  // namespace kalvitro
