// Reading samples.folded back: the report's sampled stacks, one "frame;frame;frame count" a line,
// for zelmo-boot's show and compare and for the flame graph drawn again on a host.
#ifndef ZELMO_BOOT_FOLDED_H_
#define ZELMO_BOOT_FOLDED_H_

// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "ZelmoReportLib/ReportSamples.h"

#include "BootCsv.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ZelmoBoot {

// The report's file is a line per distinct sample: at 10 kHz a minute of samples stays far below.
inline constexpr std::size_t kBootFoldedMaximumBytes = 64u << 20;
// The most samples a file may count in all: the flame graph's arithmetic is exact below it.
inline constexpr std::uint64_t kBootFoldedMaximumSamples = 1ULL << 48;

struct FOLDED_STACK {
  std::vector<std::string> Frames;  // outermost first, at least one
  std::uint64_t Samples = 0;
  std::size_t Line = 0;
};

struct BOOT_SAMPLES {
  std::string File;
  std::vector<FOLDED_STACK> Stacks;  // by their frames, so that shared frames come together
  std::uint64_t Total = 0;
};

// Text is the whole file; File names it in errors (FILE:LINE:COLUMN). A line is frames parted by
// ';', a space and a count of at least 1; frames are printable ASCII and none is empty. Lines end
// in LF (a CR before it is taken too); a file with no line counts no sample. False, with Error
// set, for anything else; Samples is then empty.
bool ReadBootFolded(std::string_view Text, std::string_view File, BOOT_SAMPLES &Samples, BOOT_CSV_ERROR &Error);
bool ReadBootFoldedFile(const std::string &Path, BOOT_SAMPLES &Samples, BOOT_CSV_ERROR &Error);

// Samples per image (a stack's second frame, or its only one), most first, then by name.
std::vector<std::pair<std::string, std::uint64_t>> SampledImages(const BOOT_SAMPLES &Samples);

// The stacks for the report's renderers (samples.folded, flame.svg): a stack deeper than the
// report's is cut to its first frames, which keep its samples. SampleNs 0: no times.
REPORT_STACKS FoldedStacks(const BOOT_SAMPLES &Samples, std::uint64_t SampleNs);

}  // namespace ZelmoBoot

#endif  // ZELMO_BOOT_FOLDED_H_
