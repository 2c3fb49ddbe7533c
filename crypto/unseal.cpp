#include "crypto/unseal.h"

namespace ternavox {

void UnsealImages() {}

}  // namespace ternavox
