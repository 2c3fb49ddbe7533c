#include "flash/microcontroller.h"

#include <cstdlib>

namespace ternavox {

unsigned char* gRnsasBuf = nullptr;

void ReleaseRnsasBuf() {
  std::free(gRnsasBuf);
  gRnsasBuf = nullptr;
}

// Placeholders until the microcontroller flash is built: no image is taken for one, and a flash
// reports failure.
int UseRenesasFlash() {
  return 0;
}

int Renesas_Flash(unsigned char* /*image*/, long /*size*/, int /*writeSize*/, int /*flashAll*/) {
  return 0;
}

}  // namespace ternavox
