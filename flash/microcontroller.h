// Microcontroller flash: images for drives whose Renesas microcontroller is programmed through its
// own command set, and the staging buffer shared with the exit sequence.
#pragma once

namespace ternavox {

// Staging buffer of the microcontroller flash; null until that flash allocates it.
extern unsigned char* gRnsasBuf;

// Releases the staging buffer if it was allocated.
void ReleaseRnsasBuf();

// 1 when image iWhichBin is a microcontroller image; sets lBinSize, lBinStartAddr and pBin.
int UseRenesasFlash();
// Flashes the microcontroller image of size bytes at image in pieces of writeSize; 1 on success.
int Renesas_Flash(unsigned char* image, long size, int writeSize, int flashAll);

}  // namespace ternavox
