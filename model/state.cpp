// The one instance of each shared record. Static storage starts them all
// zero (0.0 and 0) before set-up begins.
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
