// The program kalvitro takes no arguments: all input comes from fort.15,
// fort.25 and, for a stored start, fort.11 in the working directory.
#include "driver/driver.h"

int main() {
  return kalvitro::kalvitro();
}
