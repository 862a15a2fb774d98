// The sampled forms of a boot: the table's section "where the time went, sampled", samples.folded
// and flame.svg. The flame graph is drawn from stacks alone, so that the firmware's report and
// zelmo-boot, which reads samples.folded back, draw the same picture.
#ifndef ZELMO_REPORT_SAMPLE_RENDER_H_
#define ZELMO_REPORT_SAMPLE_RENDER_H_

#include <Uefi.h>

#include "ReportSamples.h"
#include "ReportText.h"

// Images the section lists, most samples first; the rest are summed on one line.
inline constexpr UINTN kReportSampledTopImages = 15;
// Images whose hottest offsets it lists.
inline constexpr UINTN kReportSampledHotImages = 5;
// Starts and connects it lists by their own sampled time.
inline constexpr UINTN kReportSampledTopRegions = 10;

// Plain lines ending in "\n": the source, the rate and the cost, the top images with share and
// ms, the hottest offsets of the top five, the samples lost, late and outside any image, and the
// starts and connects with the most samples of their own. A sampling made of counts alone (no
// hottest offsets, RegionSamples NULL) leaves out what it does not have.
VOID ReportRenderSampled(CONST REPORT_SAMPLING &Sampling, CONST REPORT_SINK &Sink);

// samples.folded: "phase;image;image+offset count" a line, each line ending in "\n".
VOID ReportRenderFolded(CONST REPORT_STACKS &Stacks, CONST REPORT_SINK &Sink);

// flame.svg: the root ("all samples") at the bottom, each stack's frames above it, a frame as wide
// as its samples; stacks that share their first frames share those frames' boxes.
VOID ReportRenderFlame(CONST REPORT_STACKS &Stacks, CONST REPORT_SINK &Sink);

struct REPORT_FLAME_SIZE {
  UINT32 Width;
  UINT32 Height;
};
REPORT_FLAME_SIZE ReportFlameSize(VOID);

#endif  // ZELMO_REPORT_SAMPLE_RENDER_H_
