// The one instance of the flat-histogram record; static storage starts it
// zero (a plain run).
#include "model/window.h"

namespace kalvitro {

window_record window1;

}  // namespace kalvitro
