/*
 * Charges each sample of a boot to the image that held its address and to the start or connect
 * running at its time, then turns the result into counts, times and stacks. ReportAttributeSamples
 * fills the caller's storage: it attributes, sorts by image and offset to find the hottest
 * offsets, sorts again with the region in front, and derives times and ranking.
 * ReportSampledStacks wraps the finished REPORT_SAMPLING, and its visitor depends on that last
 * sort order, so attribution comes first. REPORT_SAMPLING holds pointers to the storage, the
 * images and the report, which have to outlive it.
 */
#include "ReportSamples.h"

#include <ZelmoSampledImageRange.h>

#include "ReportSort.h"

static_assert(sizeof(ZELMO_SAMPLED_IMAGE::Name) == PERFORMANCE_STRING_SIZE,
              "an image's name prints as a record's text does");

// The end is exclusive, so of two regions that meet at tick 500 just the later one holds a sample
// stamped 500. A region in a state other than these two holds nothing.
static BOOLEAN RegionHeld(CONST REPORT_REGION &Region, UINT64 TimeStamp) {
  CONST GAUGE_DATA_ENTRY &Record = *Region.Record;
  switch (Region.State) {
    case REGION_STATE::Ended:
      return Record.StartTimeStamp <= TimeStamp && TimeStamp < Record.EndTimeStamp;
    case REGION_STATE::NeverEnded:
      return Record.StartTimeStamp <= TimeStamp;
    default:
      return FALSE;
  }
}

// The innermost region of Kind that ran at TimeStamp. A kind's regions come by start, and each
// region's holders are on its parent chain: the last region started by TimeStamp, or the first
// of its holders still running then, is the one.
static UINT32 InnermostOf(CONST REPORT &Report, REPORT_KIND Kind, UINT64 TimeStamp) {
  CONST UINTN KindIndex = static_cast<UINTN>(Kind);
  if (Report.KindCount[KindIndex] == 0) {
    return kReportNoParent;
  }
  UINTN Low = Report.KindFirst[KindIndex];
  UINTN High = Low + Report.KindCount[KindIndex];
  CONST UINTN First = Low;
  while (Low < High) {  // the first region started after TimeStamp
    CONST UINTN Middle = Low + (High - Low) / 2;
    if (Report.Regions[Middle].Record->StartTimeStamp <= TimeStamp) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  // Low now stands one past the last region started by TimeStamp; if it never moved from First,
  // all of them started later and none can hold the sample.
  UINT32 Region = Low > First ? static_cast<UINT32>(Low - 1) : kReportNoParent;
  // With A running 100 to 900 and its child B 200 to 300, a sample at 500 lands on B first, finds
  // it ended, and climbs to A.
  while (Region != kReportNoParent && !RegionHeld(Report.Regions[Region], TimeStamp)) {
    Region = Report.Regions[Region].Parent;
  }
  return Region;
}

// A connect made inside a start (the boot manager's, a driver's) is the inner of the two.
static UINT32 RegionOf(CONST REPORT &Report, UINT64 TimeStamp) {
  CONST UINT32 Start = InnermostOf(Report, REPORT_KIND::ImageStarted, TimeStamp);
  CONST UINT32 Connect = InnermostOf(Report, REPORT_KIND::ControllerConnected, TimeStamp);
  if (Start == kReportNoParent || Connect == kReportNoParent) {
    return Start == kReportNoParent ? Connect : Start;
  }
  // The later start is the inner one: a start at 100 and a connect at 300, both running at 400,
  // give the connect. Equal times go to the connect.
  return Report.Regions[Connect].Record->StartTimeStamp >= Report.Regions[Start].Record->StartTimeStamp ? Connect
                                                                                                        : Start;
}

// Inserts into a list kept in descending order of samples, dropping the smallest once
// kReportHotOffsets are held. With counts 9, 7, 4 a new 7 goes behind the old 7 and moves the 4
// down.
static VOID KeepHotOffset(REPORT_SAMPLED_IMAGE &Image, UINT64 Offset, UINT64 Samples) {
  // Offsets come in increasing order, so a later one with as many samples stays behind.
  UINTN At = Image.HotCount;
  while (At > 0 && Image.Hot[At - 1].Samples < Samples) {
    At--;
  }
  if (At == kReportHotOffsets) {
    return;
  }
  // The slot that the shift fills: the first free one, or the last slot when the list is full,
  // whose entry is then overwritten and HotCount stays at its limit.
  CONST UINTN Last = Image.HotCount < kReportHotOffsets ? Image.HotCount : kReportHotOffsets - 1;
  for (UINTN Index = Last; Index > At; Index--) {
    Image.Hot[Index] = Image.Hot[Index - 1];
  }
  Image.Hot[At] = {Offset, Samples};
  Image.HotCount = Last + 1;
}

// kReportNoImage is the largest UINT32, so samples outside every image sort last. The time stamp
// is compared because heapsort does not keep equal items in their former order.
static BOOLEAN ByImageAndOffset(CONST REPORT_SAMPLE &Left, CONST REPORT_SAMPLE &Right) {
  if (Left.Image != Right.Image) {
    return Left.Image < Right.Image;
  }
  if (Left.Offset != Right.Offset) {
    return Left.Offset < Right.Offset;
  }
  return Left.TimeStamp < Right.TimeStamp;
}

static BOOLEAN ByRegionImageAndOffset(CONST REPORT_SAMPLE &Left, CONST REPORT_SAMPLE &Right) {
  if (Left.Region != Right.Region) {
    return Left.Region < Right.Region;
  }
  return ByImageAndOffset(Left, Right);
}

// Compares with the quotient before multiplying, since the product itself would wrap unnoticed.
static UINT64 SaturatingMultiply(UINT64 Left, UINT64 Right) {
  return Right != 0 && Left > ~0ULL / Right ? ~0ULL : Left * Right;
}

UINT64 ReportSampledMicroseconds(CONST REPORT_SAMPLING &Sampling, UINT64 Count) {
  CONST UINT64 Frequency = Sampling.FrequencyHz;
  // The measured period is used just when the frequency is in the accepted range; otherwise the
  // requested rate below stands in for it.
  if (Sampling.Statistics.PeriodTicks != 0 && Frequency >= kReportMinimumFrequencyHz &&
      Frequency <= kReportMaximumFrequencyHz) {
    return ReportTicksToMicroseconds(SaturatingMultiply(Count, Sampling.Statistics.PeriodTicks), Frequency);
  }
  CONST UINT64 Rate = Sampling.Statistics.RateHz;
  // Whole seconds and the remainder are converted apart, so Count is not multiplied by a million
  // first: 2500 samples at 1000 Hz give 2 * 1000000 + 500 * 1000000 / 1000 = 2500000.
  return Rate != 0 ? Count / Rate * 1000000 + Count % Rate * 1000000 / Rate : 0;
}

// The sampled image an image-loaded record names: the same handle, and of several images that
// had it one after another, the one loaded nearest the record's time.
static UINT32 SampledImageOf(CONST REPORT_SAMPLING &Sampling, CONST GAUGE_DATA_ENTRY &Record) {
  UINT32 Found = kReportNoImage;
  UINT64 Nearest = ~0ULL;
  for (UINTN Index = 0; Index < Sampling.ImageCount; Index++) {
    CONST ZELMO_SAMPLED_IMAGE &Image = *Sampling.Images[Index].Image;
    if (static_cast<UINT64>(reinterpret_cast<UINTN>(Image.ImageHandle)) != Record.Handle) {
      continue;
    }
    // The distance is taken from the larger stamp, as an unsigned difference would wrap when the
    // image's stamp is the later one.
    CONST UINT64 Distance = Image.LoadTimeStamp > Record.StartTimeStamp ? Image.LoadTimeStamp - Record.StartTimeStamp
                                                                        : Record.StartTimeStamp - Image.LoadTimeStamp;
    if (Distance < Nearest) {
      Nearest = Distance;
      Found = static_cast<UINT32>(Index);
    }
  }
  return Found;
}

EFI_STATUS ReportAttributeSamples(REPORT_SAMPLING &Sampling, REPORT &Report, CONST ZELMO_SAMPLER_STATISTICS &Statistics,
                                  CONST ZELMO_SAMPLE *Samples, UINTN SampleCount, CONST ZELMO_SAMPLED_IMAGE *Images,
                                  UINTN ImageCount, REPORT_SAMPLE *Storage, REPORT_SAMPLED_IMAGE *ImageStorage,
                                  UINT32 *Ranking, UINT64 *RegionSamples, UINT64 *SampledUs) {
  // All checks come before the first write, which keeps the promise that a refused call changes
  // nothing. A NULL array is accepted where its count is 0.
  if (SampleCount > kReportMaximumSamples || ImageCount > kReportMaximumSamples ||
      (SampleCount != 0 && (Samples == NULL || Storage == NULL)) ||
      (ImageCount != 0 && (Images == NULL || ImageStorage == NULL || Ranking == NULL)) ||
      (Report.Count != 0 && (RegionSamples == NULL || SampledUs == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  Sampling = {};
  Sampling.Report = &Report;
  Sampling.Statistics = Statistics;
  Sampling.FrequencyHz = Report.FrequencyHz;
  Sampling.SampleCount = SampleCount;
  Sampling.Samples = Storage;
  Sampling.ImageCount = ImageCount;
  Sampling.Images = ImageStorage;
  Sampling.Ranking = Ranking;
  Sampling.RegionSamples = RegionSamples;
  for (UINTN Index = 0; Index < ImageCount; Index++) {
    ImageStorage[Index] = {};
    ImageStorage[Index].Image = &Images[Index];
    Ranking[Index] = static_cast<UINT32>(Index);
  }
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    RegionSamples[Index] = 0;
    SampledUs[Index] = 0;
  }

  for (UINTN Index = 0; Index < SampleCount; Index++) {
    CONST ZELMO_SAMPLE &Sample = Samples[Index];
    REPORT_SAMPLE &Attributed = Storage[Index];
    Attributed.TimeStamp = Sample.TimeStamp;
    CONST UINTN Image = ZelmoSampledImageOf(Images, ImageCount, Sample.Rip, Sample.TimeStamp);
    // An index at or past ImageCount means that no image matched.
    Attributed.Image = Image < ImageCount ? static_cast<UINT32>(Image) : kReportNoImage;
    Attributed.Offset =
        Attributed.Image != kReportNoImage ? Sample.Rip - Images[Attributed.Image].ImageBase : Sample.Rip;
    Attributed.Region = RegionOf(Report, Sample.TimeStamp);
    if (Attributed.Image == kReportNoImage) {
      Sampling.Outside++;
    } else {
      ImageStorage[Attributed.Image].Samples++;
    }
    if (Attributed.Region == kReportNoParent) {
      Sampling.Between++;
    } else {
      RegionSamples[Attributed.Region]++;
    }
  }

  // The region is left out of this order so that a run gathers an offset's samples from all
  // regions: 3 in one start and 2 in another count as 5. KeepHotOffset also needs the rising
  // offsets for its ties.
  ReportHeapSort(Storage, SampleCount, ByImageAndOffset);
  for (UINTN Run = 0; Run < SampleCount;) {
    UINTN End = Run + 1;
    while (End < SampleCount && Storage[End].Image == Storage[Run].Image &&
           Storage[End].Offset == Storage[Run].Offset) {
      End++;
    }
    // kReportNoImage is no index into ImageStorage, so the run of an address outside the images
    // has to be passed over.
    if (Storage[Run].Image != kReportNoImage) {
      KeepHotOffset(ImageStorage[Storage[Run].Image], Storage[Run].Offset, End - Run);
    }
    Run = End;
  }
  // Has to follow the hot offset pass, whose runs it splits by region; ForEachSampledStack reads
  // this order.
  ReportHeapSort(Storage, SampleCount, ByRegionImageAndOffset);

  // TimeUs must be set before the loop over the report's regions, which copies it into SampledUs.
  for (UINTN Index = 0; Index < ImageCount; Index++) {
    ImageStorage[Index].TimeUs = ReportSampledMicroseconds(Sampling, ImageStorage[Index].Samples);
  }
  ReportHeapSort(Ranking, ImageCount, [&](UINT32 Left, UINT32 Right) {
    if (ImageStorage[Left].Samples != ImageStorage[Right].Samples) {
      return ImageStorage[Left].Samples > ImageStorage[Right].Samples;
    }
    return Left < Right;
  });

  // NULL tells a boot without samples from one in which an image merely got 0.
  Report.SampledUs = NULL;
  if (SampleCount == 0) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    if (Report.Regions[Index].Kind != REPORT_KIND::ImageLoaded) {
      continue;
    }
    CONST UINT32 Image = SampledImageOf(Sampling, *Report.Regions[Index].Record);
    SampledUs[Index] = Image != kReportNoImage ? ImageStorage[Image].TimeUs : 0;
  }
  Report.SampledUs = SampledUs;
  return EFI_SUCCESS;
}

CONST CHAR8 *ReportSamplerSourceName(UINT64 Source) {
  switch (Source) {
    case ZELMO_SAMPLER_SOURCE_OFF:
      return "off in this build";
    case ZELMO_SAMPLER_SOURCE_NONE:
      return "no source the firmware leaves free";
    case ZELMO_SAMPLER_SOURCE_HPET:
      return "an HPET comparator";
    case ZELMO_SAMPLER_SOURCE_8254:
      return "the 8254's channel 0";
    case ZELMO_SAMPLER_SOURCE_WAITING:
      return "waiting for the CPU architectural protocol";
    case ZELMO_SAMPLER_SOURCE_NO_VECTOR:
      return "no free vector";
    default:
      return "a source this report does not know";
  }
}

// ---- Stacks

VOID ReportFoldedFrame(REPORT_TEXT &Frame) {
  // Each byte is replaced by one byte, so Length stays. Spaces pass, as the count is found after
  // the last one.
  for (UINTN Index = 0; Index < Frame.Length; Index++) {
    CONST UINT8 Byte = static_cast<UINT8>(Frame.Text[Index]);
    if (Byte < 0x20 || Byte >= 0x7F || Byte == ';') {
      Frame.Text[Index] = '?';
    }
  }
}

REPORT_TEXT &ReportAddHexShort(REPORT_TEXT &Text, UINT64 Value) {
  UINTN Digits = 1;
  // Counts the digits needed, at least one: 0x1A40 gives 4 and 0 gives "0x0". The limit of 16 also
  // keeps the shift below 64 bits, where it would be undefined.
  while (Digits < 16 && (Value >> (4 * Digits)) != 0) {
    Digits++;
  }
  return Text.AddHex(Value, Digits);
}

VOID ReportAddImageName(REPORT_TEXT &Text, CONST ZELMO_SAMPLED_IMAGE &Image) {
  if (Image.Name[0] == '\0') {
    ReportAddHexShort(Text.Add("image@"), Image.ImageBase);
  } else {
    Text.AddPrintable(Image.Name);
  }
}

VOID ReportAddImageOffset(REPORT_TEXT &Text, CONST ZELMO_SAMPLED_IMAGE &Image, UINT64 Offset) {
  ReportAddImageName(Text, Image);
  ReportAddHexShort(Text.AddChar('+'), Offset);
}

static VOID AddPhase(REPORT_TEXT &Text, CONST REPORT &Report, UINT32 Region) {
  if (Region == kReportNoParent) {
    Text.Add("between dispatches");
    return;
  }
  CONST REPORT_REGION &Held = Report.Regions[Region];
  // RegionOf yields just starts and connects, so whatever is not a connect is a start.
  Text.Add(Held.Kind == REPORT_KIND::ControllerConnected ? "connect " : "start ").AddPrintable(Held.Record->Module);
}

// One REPORT_STACK is reused for all runs, so a visitor has to copy what it wants to keep after it
// returns. Without samples Visit is not called.
static VOID ForEachSampledStack(CONST VOID *Source, REPORT_STACK_VISIT Visit, VOID *Context) {
  CONST REPORT_SAMPLING &Sampling = *static_cast<CONST REPORT_SAMPLING *>(Source);
  CONST REPORT_SAMPLE *Samples = Sampling.Samples;
  REPORT_STACK Stack;
  for (UINTN Run = 0; Run < Sampling.SampleCount;) {
    UINTN End = Run + 1;
    while (End < Sampling.SampleCount && Samples[End].Region == Samples[Run].Region &&
           Samples[End].Image == Samples[Run].Image && Samples[End].Offset == Samples[Run].Offset) {
      End++;
    }
    // The Add calls append, so without this reset a frame would still carry the previous run's
    // text.
    for (REPORT_TEXT &Frame : Stack.Frames) {
      Frame.Length = 0;
    }
    AddPhase(Stack.Frames[0], *Sampling.Report, Samples[Run].Region);
    if (Samples[Run].Image == kReportNoImage) {
      Stack.Frames[1].Add("outside any image");
      // With no image to measure from, Offset holds the sampled address itself.
      ReportAddHexShort(Stack.Frames[2], Samples[Run].Offset);
    } else {
      CONST ZELMO_SAMPLED_IMAGE &Image = *Sampling.Images[Samples[Run].Image].Image;
      ReportAddImageName(Stack.Frames[1], Image);
      ReportAddImageOffset(Stack.Frames[2], Image, Samples[Run].Offset);
    }
    for (REPORT_TEXT &Frame : Stack.Frames) {
      ReportFoldedFrame(Frame);
    }
    Stack.Depth = kReportStackDepth;
    Stack.Samples = End - Run;
    Visit(Context, Stack);
    Run = End;
  }
}

// The result keeps a pointer to Sampling, which must stay alive and unchanged while the stacks are
// visited. At 250 microseconds a sample, 1000 samples give 250000, the nanoseconds of one.
REPORT_STACKS ReportSampledStacks(CONST REPORT_SAMPLING &Sampling) {
  // A thousand samples' time in microseconds is one sample's in nanoseconds, without a division
  // that could lose the fraction.
  return {ForEachSampledStack, &Sampling, ReportSampledMicroseconds(Sampling, 1000)};
}
