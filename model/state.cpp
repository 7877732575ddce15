// The one instance of each of the shared records sys1, pot1, conf1 and grand
// (cell1, window1 and the generator's records are defined beside their
// operations). Static storage starts them all zero (0.0 and 0) before set-up
// begins.
#include "model/conf.h"
#include "model/grand.h"
#include "model/potential.h"
#include "model/system.h"

namespace kalvitro {

sys1_record sys1;
pot1_record pot1;
conf1_record conf1;
grand_record grand;

}  // namespace kalvitro
