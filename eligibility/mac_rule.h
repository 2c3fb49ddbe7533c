// The MAC rule of protected commits: which commits carry the MAC of the protected bank, decided
// by the drive's model (the model sheet) and, for the models that need it, by the drive's current
// firmware or boot-code revision and the chosen image's new ones.
#pragma once

namespace ternavox {

// 1 when the commit of bank (255: the whole image) of an image sent in bankCount banks goes
// without the MAC, 0 when it carries it; prints the progress messages of the rule. bootCode is
// the drive's 4-character boot-code revision as the flash sequence read it (zeros when
// unreadable).
int NotSendCmac(int bankCount, int bank, const unsigned char* bootCode);

}  // namespace ternavox
