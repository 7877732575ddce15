// The tool's one-line failure, in a file of its own: the fuzzing harness
// (tests/fuzz) links a replacement that returns to it instead of exiting.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/analyze/analysis.h"

namespace kalvitro::analysis {

void fail(const std::string& message) {
  std::fprintf(stderr, "kalvitro-analyze: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace kalvitro::analysis
