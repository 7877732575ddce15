// The one fatal stop: message on standard output and in the report file,
// exit status 1.
#include <cstdio>
#include <cstdlib>

#include "platform/internal.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace kalvitro {

void fatal_stop(const char* message) {
  // The sample file's held lines are written out first, in whole lines;
  // configuration files are only ever renamed into place complete (an
  // unfinished replacement is removed), so nothing is left torn. The message
  // ends the report file as it ends the report.
  static bool stopping = false;
  char lost[512] = "";
  if (!stopping) {
    stopping = true;
    settle_outputs(lost, sizeof lost);
    settle_report_file(message, lost, sizeof lost);
  }
  std::fputs(message, stdout);
  std::fputs(lost, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::exit(status_error);
}

void fatal_item(const char* item) {
  char line[line_capacity + 2];
  std::snprintf(line, sizeof line, " %s", item);
  fatal_stop(line);
}

}  // namespace kalvitro
