// rantest: seeds the generator and prints its first five numbers, so a user
// can check the stream against a known seed before trusting a run.
#include "platform/platform.h"
#include "random/random.h"

namespace kalvitro {

void rantest(const std::int32_t& seed) {
  // Seeding comes first: a seed that gives a negative congruential value
  // stops the run before any line of the check is written.
  ranset(seed);
  report_free(" ******** test random numbers ***********");
  for (std::int32_t i = 1; i <= 5; ++i) {
    text_line number{};
    free_text(number, " i,ranf() ");
    free_int(number, i);
    free_double(number, ranf(seed));
    report_line(number);
  }
}

}  // namespace kalvitro
