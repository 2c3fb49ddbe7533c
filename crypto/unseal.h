// Unsealing of the packaged images at start-up.
#pragma once

namespace ternavox {

// When the package is sealed (bEncrypt), builds the key from _AESBuf and deciphers every packaged
// image in place; otherwise does nothing.
void UnsealImages();

}  // namespace ternavox
