// Microcontroller flash: the staging buffer shared with the exit sequence.
#pragma once

namespace ternavox {

// Staging buffer of the microcontroller flash; null until that flash allocates it.
extern unsigned char* gRnsasBuf;

// Releases the staging buffer if it was allocated.
void ReleaseRnsasBuf();

}  // namespace ternavox
