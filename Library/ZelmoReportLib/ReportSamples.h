// Where the boot's time went, as the recorder's sampler saw it: each sample charged to the image
// that held its address at that moment, and to the start or connect it fell in. Portable like the
// model: the caller's storage, no allocation, so the EFI report and the host tools build it alike.
#ifndef ZELMO_REPORT_SAMPLES_H_
#define ZELMO_REPORT_SAMPLES_H_

#include <Uefi.h>
#include <Protocol/ZelmoPerformanceSampler.h>

#include "ReportModel.h"
#include "ReportText.h"

// REPORT_SAMPLE::Image of a sample that no image held.
inline constexpr UINT32 kReportNoImage = 0xFFFFFFFF;

// The hottest offsets kept for each image.
inline constexpr UINTN kReportHotOffsets = 5;

// The most samples or images one attribution takes: the indices are 32 bits wide.
inline constexpr UINTN kReportMaximumSamples = 0xFFFFFFFE;

// One sample, attributed.
struct REPORT_SAMPLE {
  UINT64 Offset;     // from the image's base; the address itself when no image held it
  UINT64 TimeStamp;  // as the sampler stamped it
  UINT32 Image;      // index into the sampler's images, or kReportNoImage
  // Index into REPORT::Regions of the innermost start or connect that ran at TimeStamp, or
  // kReportNoParent between dispatches.
  UINT32 Region;
};

struct REPORT_HOT_OFFSET {
  UINT64 Offset;
  UINT64 Samples;
};

struct REPORT_SAMPLED_IMAGE {
  CONST ZELMO_SAMPLED_IMAGE *Image;
  UINT64 Samples;
  UINT64 TimeUs;
  UINTN HotCount;
  REPORT_HOT_OFFSET Hot[kReportHotOffsets];  // most samples first, then the lower offset
};

struct REPORT_SAMPLING {
  CONST REPORT *Report;
  ZELMO_SAMPLER_STATISTICS Statistics;
  UINT64 FrequencyHz;  // the report's, which converts PeriodTicks
  UINTN SampleCount;
  REPORT_SAMPLE *Samples;  // by region (between dispatches last), then image (outside last), then offset
  UINTN ImageCount;
  REPORT_SAMPLED_IMAGE *Images;  // in the sampler's order
  UINT32 *Ranking;               // indices into Images, most samples first, then the sampler's order
  UINT64 Outside;                // samples that no image held
  UINT64 Between;                // samples in no start and no connect
  UINT64 *RegionSamples;         // per region index: the samples of which it is the innermost start or connect
};

// Attributes Samples[0..SampleCount) to Images[0..ImageCount) and to Report's starts and connects.
// A sample belongs to the image whose [ImageBase, ImageBase + ImageSize) holds its Rip and which
// held it at its TimeStamp: loaded at or before it (LoadTimeStamp 0 is an image that was there
// before the recorder) and not yet unloaded (UnloadTimeStamp 0, or after it). Where such ranges
// overlap, the image loaded last is taken, since it is the one there now. The storage: Storage
// SampleCount entries, ImageStorage and Ranking ImageCount, RegionSamples and SampledUs Report.Count.
// Sets Report.SampledUs to SampledUs (each image loaded gets the sampled time of its image, matched
// by handle, every other region 0), or to NULL when no sample was taken. EFI_INVALID_PARAMETER for
// more than kReportMaximumSamples samples or images, or missing storage; nothing is changed then.
// O(SampleCount × ImageCount) at worst, O(SampleCount log SampleCount) while the samples stay in
// one image at a time, as a busy loop does.
EFI_STATUS ReportAttributeSamples(REPORT_SAMPLING &Sampling, REPORT &Report, CONST ZELMO_SAMPLER_STATISTICS &Statistics,
                                  CONST ZELMO_SAMPLE *Samples, UINTN SampleCount, CONST ZELMO_SAMPLED_IMAGE *Images,
                                  UINTN ImageCount, REPORT_SAMPLE *Storage, REPORT_SAMPLED_IMAGE *ImageStorage,
                                  UINT32 *Ranking, UINT64 *RegionSamples, UINT64 *SampledUs);

// The time that Count samples stand for: Count periods of the sampler's counter at the report's
// frequency, or of the rate asked for while the period is not known; 0 when neither is. Saturates.
UINT64 ReportSampledMicroseconds(CONST REPORT_SAMPLING &Sampling, UINT64 Count);

// "the HPET", "the 8254", "none free", ... for ZELMO_SAMPLER_SOURCE_*.
CONST CHAR8 *ReportSamplerSourceName(UINT64 Source);

// ---- Stacks: what samples.folded and flame.svg show, from the firmware's samples or read back
// from a samples.folded on a host.

// phase;image;image+offset
inline constexpr UINTN kReportStackDepth = 3;

struct REPORT_STACK {
  REPORT_TEXT Frames[kReportStackDepth];  // outermost first
  UINTN Depth;
  UINT64 Samples;
};

typedef VOID (*REPORT_STACK_VISIT)(VOID *Context, CONST REPORT_STACK &Stack);

// Visits every stack once, in an order where stacks that share their first frames come together.
struct REPORT_STACKS {
  VOID (*ForEach)(CONST VOID *Source, REPORT_STACK_VISIT Visit, VOID *Context);
  CONST VOID *Source;
  UINT64 SampleNs;  // the time a sample stands for, 0 when not known
};

// The stacks of an attribution: one per run of samples in one region, image and offset.
REPORT_STACKS ReportSampledStacks(CONST REPORT_SAMPLING &Sampling);

// An image as the section and the stacks name it: its name, or "image@0x7E5F4000" when it has none.
VOID ReportAddImageName(REPORT_TEXT &Text, CONST ZELMO_SAMPLED_IMAGE &Image);
// "DxeCore+0x1A40", the form an engineer looks up in the image's map.
VOID ReportAddImageOffset(REPORT_TEXT &Text, CONST ZELMO_SAMPLED_IMAGE &Image, UINT64 Offset);
// An address or offset in hexadecimal without leading zeros: "0x1A40".
REPORT_TEXT &ReportAddHexShort(REPORT_TEXT &Text, UINT64 Value);

// Makes a frame safe for the folded format, where ';' parts frames and the last space the count:
// bytes outside printable ASCII and ';' become '?'.
VOID ReportFoldedFrame(REPORT_TEXT &Frame);

#endif  // ZELMO_REPORT_SAMPLES_H_
