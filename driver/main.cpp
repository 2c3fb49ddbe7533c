// ternavox: firmware updater for ATAPI optical drives.
#include "driver/entry.h"

int main(int argc, char** argv) {
  return ternavox::Main(argc, argv);
}
