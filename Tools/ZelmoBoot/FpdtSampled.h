// The sampled time the recorder handed to the OS: its per-image counts, as the report's section
// "where the time went, sampled" shows them.
#ifndef ZELMO_BOOT_FPDT_SAMPLED_H_
#define ZELMO_BOOT_FPDT_SAMPLED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "FpdtReader.h"

namespace ZelmoBoot {

// The report's section from the counts alone: the top images with share and ms (ms from the
// period at Frequency, the summary's; none while either is 0), the samples lost, late and
// outside any image, and those of images the table had no room for.
std::string RenderFirmwareSampled(const FPDT_SAMPLER &Sampler, const std::vector<FPDT_SAMPLED_IMAGE> &Images,
                                  std::uint64_t Frequency);

// The time Samples stand for, in the section's microseconds: 0 where neither the period at
// Frequency nor the rate gives one.
std::uint64_t FirmwareSampledMicroseconds(const FPDT_SAMPLER &Sampler, std::uint64_t Samples, std::uint64_t Frequency);

// An image as the section names it where it has no name of its own: "image@0x7E5F4000".
std::string FirmwareSampledImageName(const FPDT_SAMPLED_IMAGE &Image);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_FPDT_SAMPLED_H_
