#include "flash/microcontroller.h"

#include <cstdlib>

namespace ternavox {

unsigned char* gRnsasBuf = nullptr;

void ReleaseRnsasBuf() {
  std::free(gRnsasBuf);
  gRnsasBuf = nullptr;
}

}  // namespace ternavox
