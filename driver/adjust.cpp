// adjust: the maximum-displacement control.
//
// Arguments: displ_attempts, displ_accepted (read: counts of the running
// phase), max_displacement (read and written, length), memory (read and
// written: the counts seen at the previous call; the driver's call with zero
// counts at the start of each phase sets both to 0). Reads half_box (sys1).
// It judges only the attempts made since its previous call: the step is
// multiplied by twice the acceptance fraction, the factor held within
// [0.5, 1.5], and the result capped at a quarter of the box edge. The cap
// comes last, so it wins over the factor bounds.
#include <cmath>

#include "driver/driver.h"
#include "model/system.h"
#include "platform/platform.h"

namespace kalvitro {

void adjust(const move_count& displ_attempts, const move_count& displ_accepted,
            double& max_displacement, adjust_memory& memory) {
  const move_count attempts = displ_attempts;
  const move_count accepted = displ_accepted;
  const move_count last_attempts = memory.last_attempts;
  const move_count last_accepted = memory.last_accepted;
  if (attempts != 0 && attempts > last_attempts) {
    const move_count new_attempts = attempts - last_attempts;
    const move_count new_accepted = accepted - last_accepted;
    const double fraction = static_cast<double>(new_accepted) / static_cast<double>(new_attempts);
    const double old = max_displacement;
    // Each bound is tested on the value the previous step left; with old = 0
    // every ratio is NaN, no test passes, and the step stays 0.
    max_displacement = old * std::fabs(fraction / 0.5);
    if (max_displacement / old > 1.5) max_displacement = old * 1.5;
    if (max_displacement / old < 0.5) max_displacement = old * 0.5;
    if (max_displacement > sys1.half_box * 0.5) max_displacement = sys1.half_box * 0.5;

    text_line set{};
    put_text(set, " Max. displ. set to : ");
    put_f(set, max_displacement, 6, 3);
    put_text(set, " (old : ");
    put_f(set, old, 6, 3);
    put_text(set, ")");
    report_line(set);
    text_line frac{};
    put_text(frac, " Frac. acc.: ");
    put_f(frac, fraction, 4, 2);
    put_text(frac, " attempts: ");
    put_i(frac, new_attempts, 7);
    put_text(frac, " succes: ");
    put_i(frac, new_accepted, 7);
    report_line(frac);
  }
  memory.last_attempts = attempts;
  memory.last_accepted = accepted;
}

}  // namespace kalvitro
