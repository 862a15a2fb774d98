// Whether a sampled image held an address at a moment: the one rule by which the report, the
// recorder's table for the OS and the tools charge a sample. Include from C or C++.
#ifndef ZELMO_SAMPLED_IMAGE_RANGE_H_
#define ZELMO_SAMPLED_IMAGE_RANGE_H_

#include <Protocol/ZelmoPerformanceSampler.h>

// Loaded at or before TimeStamp (LoadTimeStamp 0: there before the recorder) and not yet unloaded
// (UnloadTimeStamp 0, or after it), so that an image loaded later at the same address is never
// charged for an earlier one's time. Rip - ImageBase, not Rip < ImageBase + ImageSize: a range at
// the top of the address space must not wrap round to hold address 0.
static inline BOOLEAN ZelmoSampledImageHeld(CONST ZELMO_SAMPLED_IMAGE *Image, UINT64 Rip, UINT64 TimeStamp) {
  return Rip >= Image->ImageBase && Rip - Image->ImageBase < Image->ImageSize && Image->LoadTimeStamp <= TimeStamp &&
         (Image->UnloadTimeStamp == 0 || TimeStamp < Image->UnloadTimeStamp);
}

// The first of Images[0..Count) that held Rip at TimeStamp, or Count when none did. Ranges held at
// one moment do not overlap in a firmware; where a sampler says they do, the first in its order
// is taken, so that the answer never depends on what came before.
static inline UINTN ZelmoSampledImageOf(CONST ZELMO_SAMPLED_IMAGE *Images, UINTN Count, UINT64 Rip, UINT64 TimeStamp) {
  UINTN Index = 0;
  while (Index < Count && !ZelmoSampledImageHeld(&Images[Index], Rip, TimeStamp)) {
    Index++;
  }
  return Index;
}

#endif  // ZELMO_SAMPLED_IMAGE_RANGE_H_
