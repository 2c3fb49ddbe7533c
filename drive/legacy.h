// Legacy-protocol commands: the unlock of the drive's service command group and the payload block
// command. The legacy transfer that sends an image with them is TN_KWFlash (flash/legacy.h).
#pragma once

namespace ternavox {

// Service group 1 unlock (0xFD 0xF1 with the access code); 1 on success, 0 on failure.
int TN_EnableSvcCmdGrp1();

// One payload block (0xFA) sent from gWBuf with length bytes; 1 on success, 0 on failure or when
// length does not fit gWBuf.
int TN_SendCVT(int plainSum, int rotatingSum, int blockIndex, int blockCount, int length);

}  // namespace ternavox
