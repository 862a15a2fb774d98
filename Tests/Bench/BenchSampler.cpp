#include "BenchSampler.h"

#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/ZelmoPerformanceSampler.h>

#include "BenchConsole.h"
#include "BenchVolume.h"

EFI_GUID gZelmoPerformanceSamplerProtocolGuid = ZELMO_PERFORMANCE_SAMPLER_PROTOCOL_GUID;

namespace {

// The bench's own values, not the recorder's: a check must not share the constant it checks.
constexpr UINT64 kSourceHpet = 2;
constexpr UINT64 kSource8254 = 3;
constexpr UINT64 kSpinMilliseconds = 50;
// Distinct offsets printed for an image, the hottest first.
constexpr UINTN kOffsetsShown = 8;

CONST CHAR8 *SourceName(UINT64 Source) {
  constexpr CONST CHAR8 *kNames[] = {"off", "none", "hpet", "8254", "waiting", "no-vector", "no-memory"};
  return Source < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Source] : "unknown";
}

ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *LocateSampler() {
  VOID *Interface = NULL;
  return !EFI_ERROR(gBS->LocateProtocol(&gZelmoPerformanceSamplerProtocolGuid, NULL, &Interface))
             ? static_cast<ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *>(Interface)
             : NULL;
}

struct SAMPLER {
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Protocol;
  ZELMO_SAMPLER_STATISTICS Statistics;
  CONST ZELMO_SAMPLE *Samples;
  UINTN Count;
  CONST ZELMO_SAMPLED_IMAGE *Images;
  UINTN ImageCount;
};

BOOLEAN ReadSampler(SAMPLER *Found) {
  *Found = {};
  Found->Protocol = LocateSampler();
  if (!BenchCheck("sampler-installed", Found->Protocol != NULL)) {
    return FALSE;
  }
  CONST BOOLEAN Read = !EFI_ERROR(Found->Protocol->GetStatistics(Found->Protocol, &Found->Statistics)) &&
                       !EFI_ERROR(Found->Protocol->GetSamples(Found->Protocol, &Found->Samples, &Found->Count)) &&
                       !EFI_ERROR(Found->Protocol->GetImages(Found->Protocol, &Found->Images, &Found->ImageCount));
  if (!BenchCheck("sampler-read", Read)) {
    return FALSE;
  }
  CONST ZELMO_SAMPLER_STATISTICS &Statistics = Found->Statistics;
  BenchInfo(BENCH_LINE()
                .Add("sampler: source ")
                .Add(SourceName(Statistics.Source))
                .Add(", vector ")
                .AddHex(Statistics.Vector, 2)
                .Add(", ")
                .AddDecimal(Statistics.RateHz)
                .Add(" Hz, period ")
                .AddDecimal(Statistics.PeriodTicks)
                .Add(" ticks"));
  BenchInfo(BENCH_LINE()
                .Add("sampler: ")
                .AddDecimal(Found->Count)
                .Add(" samples of ")
                .AddDecimal(Statistics.Capacity)
                .Add(", dropped ")
                .AddDecimal(Statistics.Dropped)
                .Add(", doubled ")
                .AddDecimal(Statistics.Doubled)
                .Add(", late ")
                .AddDecimal(Statistics.Late)
                .Add(", ")
                .AddDecimal(Found->ImageCount)
                .Add(" images"));
  BenchCheck("sampler-running",
             (Statistics.Source == kSourceHpet || Statistics.Source == kSource8254) && Found->Count > 0 &&
                 Statistics.StartTimeStamp != 0 && Statistics.StopTimeStamp == 0,
             BENCH_LINE().Add(SourceName(Statistics.Source)));
  return TRUE;
}

// The time the samples in Image's range stand for, while it held it, in microseconds: each sample
// for the whole periods since the one before it (a late delivery for all the periods it waited,
// as emulation on a loaded host makes them), a period for the first. The hottest offsets are printed
// with their samples and time ("ZELMO-BENCH: sample 0xOFFSET COUNT MICROSECONDS").
UINT64 SampledTimeIn(CONST SAMPLER &Found, CONST ZELMO_SAMPLED_IMAGE &Image) {
  struct OFFSET {
    UINT64 Offset;
    UINTN Count;
    UINT64 Microseconds;
  };
  OFFSET Offsets[64] = {};
  UINTN Distinct = 0;
  BOOLEAN Unshown = FALSE;
  UINT64 Total = 0;
  CONST UINT64 Rate = Found.Statistics.RateHz != 0 ? Found.Statistics.RateHz : 1;
  CONST UINT64 Period = Found.Statistics.PeriodTicks != 0 ? Found.Statistics.PeriodTicks : 1;
  for (UINTN Index = 0; Index < Found.Count; Index++) {
    CONST ZELMO_SAMPLE &Sample = Found.Samples[Index];
    if (Sample.Rip < Image.ImageBase || Sample.Rip - Image.ImageBase >= Image.ImageSize ||
        Sample.TimeStamp < Image.LoadTimeStamp ||
        (Image.UnloadTimeStamp != 0 && Sample.TimeStamp >= Image.UnloadTimeStamp)) {
      continue;
    }
    // Whole periods: the period was measured over 100 us, which emulation can stretch by several
    // percent, and a delivery on time stands for one.
    CONST UINT64 Ticks = Index > 0 ? Sample.TimeStamp - Found.Samples[Index - 1].TimeStamp : Period;
    CONST UINT64 Periods = (Ticks + Period / 2) / Period;
    CONST UINT64 Microseconds = (Periods != 0 ? Periods : 1) * 1000000 / Rate;
    Total += Microseconds;
    CONST UINT64 Offset = Sample.Rip - Image.ImageBase;
    UINTN Slot = 0;
    while (Slot < Distinct && Offsets[Slot].Offset != Offset) {
      Slot++;
    }
    if (Slot == Distinct && Distinct < sizeof(Offsets) / sizeof(Offsets[0])) {
      Offsets[Distinct++] = {Offset, 0, 0};
    }
    if (Slot < Distinct) {
      Offsets[Slot].Count++;
      Offsets[Slot].Microseconds += Microseconds;
    } else {
      Unshown = TRUE;
    }
  }
  for (UINTN Shown = 0; Shown < kOffsetsShown && Shown < Distinct; Shown++) {
    UINTN Hottest = Shown;
    for (UINTN Slot = Shown + 1; Slot < Distinct; Slot++) {
      Hottest = Offsets[Slot].Microseconds > Offsets[Hottest].Microseconds ? Slot : Hottest;
    }
    CONST OFFSET Swap = Offsets[Shown];
    Offsets[Shown] = Offsets[Hottest];
    Offsets[Hottest] = Swap;
    BenchPrint(BENCH_LINE()
                   .Add("ZELMO-BENCH: sample ")
                   .AddHex(Offsets[Shown].Offset)
                   .Add(" ")
                   .AddDecimal(Offsets[Shown].Count)
                   .Add(" ")
                   .AddDecimal(Offsets[Shown].Microseconds));
  }
  if (Unshown || Distinct > kOffsetsShown) {
    BenchInfo(BENCH_LINE().Add("sampler: more offsets in ").Add(Image.Name).Add(" than shown"));
  }
  return Total;
}

// The newest range of the image named Name, or of Handle where Name is NULL.
CONST ZELMO_SAMPLED_IMAGE *FindImage(CONST SAMPLER &Found, CONST CHAR8 *Name, EFI_HANDLE Handle) {
  for (UINTN Index = Found.ImageCount; Index > 0; Index--) {
    CONST ZELMO_SAMPLED_IMAGE &Image = Found.Images[Index - 1];
    if (Name != NULL ? AsciiEqual(Image.Name, Name) : Image.ImageHandle == Handle) {
      return &Image;
    }
  }
  return NULL;
}

// The spin's samples give its 50 ms within 10 %.
VOID CheckSpin(CONST SAMPLER &Found, CONST CHAR8 *Name, EFI_HANDLE Handle) {
  CONST ZELMO_SAMPLED_IMAGE *Image = FindImage(Found, Name, Handle);
  if (!BenchCheck("spin-image-range", Image != NULL && Image->ImageSize != 0)) {
    return;
  }
  BenchInfo(BENCH_LINE()
                .Add("sampler: ")
                .Add(Image->Name)
                .Add(" at ")
                .AddHex(Image->ImageBase)
                .Add(" size ")
                .AddHex(Image->ImageSize)
                .Add(" from ")
                .AddDecimal(Image->LoadTimeStamp)
                .Add(" to ")
                .AddDecimal(Image->UnloadTimeStamp));
  CONST UINT64 Microseconds = SampledTimeIn(Found, *Image);
  BenchCheck("spin-50ms-sampled", Microseconds >= kSpinMilliseconds * 900 && Microseconds <= kSpinMilliseconds * 1100,
             BENCH_LINE().AddDecimal(Microseconds).Add(" us"));
}

// The bench's own spin: 50 ms on the counter, its rate taken from a Stall as the sample's is.
extern "C" __attribute__((noinline)) VOID BenchSpin(UINT64 Ticks) {
  CONST UINT64 Start = AsmReadTsc();
  while (AsmReadTsc() - Start < Ticks) {
  }
}

// The images with the most samples, for a reader of the log (no check takes them): each sample to
// the image whose range held it at its time.
VOID ShowTopImages(CONST SAMPLER &Found) {
  constexpr UINTN kShown = 15;
  constexpr UINTN kMostImages = 1024;
  static UINTN Counts[kMostImages];
  CONST UINTN Images = Found.ImageCount < kMostImages ? Found.ImageCount : kMostImages;
  UINTN Outside = 0;
  for (UINTN Index = 0; Index < Images; Index++) {
    Counts[Index] = 0;
  }
  for (UINTN Index = 0; Index < Found.Count; Index++) {
    CONST ZELMO_SAMPLE &Sample = Found.Samples[Index];
    UINTN Image = 0;
    for (; Image < Images; Image++) {
      CONST ZELMO_SAMPLED_IMAGE &Range = Found.Images[Image];
      if (Sample.Rip >= Range.ImageBase && Sample.Rip - Range.ImageBase < Range.ImageSize &&
          Sample.TimeStamp >= Range.LoadTimeStamp &&
          (Range.UnloadTimeStamp == 0 || Sample.TimeStamp < Range.UnloadTimeStamp)) {
        break;
      }
    }
    if (Image < Images) {
      Counts[Image]++;
    } else {
      Outside++;
    }
  }
  for (UINTN Shown = 0; Shown < kShown; Shown++) {
    UINTN Top = Images;
    for (UINTN Image = 0; Image < Images; Image++) {
      Top = Counts[Image] != 0 && (Top == Images || Counts[Image] > Counts[Top]) ? Image : Top;
    }
    if (Top == Images) {
      break;
    }
    BenchInfo(BENCH_LINE().Add("sampled: ").Add(Found.Images[Top].Name).Add(" ").AddDecimal(Counts[Top]));
    Counts[Top] = 0;
  }
  BenchInfo(BENCH_LINE().Add("sampled: outside every image ").AddDecimal(Outside));
}

}  // namespace

VOID ScenarioSamplerFirmware(VOID) {
  SAMPLER Found;
  if (ReadSampler(&Found)) {
    CheckSpin(Found, "ZelmoSampleDxe", NULL);
    ShowTopImages(Found);
  }
}

VOID ScenarioSamplerLoaded(VOID) {
  BenchStartRecorder();
  // Over 10 ms, the time the call to Stall takes under emulation is lost in it; the shortest of
  // three, since a host that holds the emulator back only lengthens one.
  UINT64 Shortest = ~0ULL;
  for (UINTN Calibration = 0; Calibration < 3; Calibration++) {
    CONST UINT64 Before = AsmReadTsc();
    gBS->Stall(10000);
    CONST UINT64 Ticks = AsmReadTsc() - Before;
    Shortest = Ticks < Shortest ? Ticks : Shortest;
  }
  BenchSpin(Shortest * kSpinMilliseconds / 10);
  SAMPLER Found;
  if (ReadSampler(&Found)) {
    CheckSpin(Found, NULL, gImageHandle);
  }
}

VOID ScenarioSamplerSecureBoot(VOID) { ScenarioSamplerLoaded(); }

VOID ScenarioSampler8254(VOID) {
  ScenarioSamplerLoaded();
  ZELMO_SAMPLER_STATISTICS Statistics = {};
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler = LocateSampler();
  if (Sampler != NULL) {
    Sampler->GetStatistics(Sampler, &Statistics);
  }
  BenchCheckEqual("sampler-source-8254", Statistics.Source, kSource8254);
}

namespace {

// The I/O APIC as the bench sees it, its own definitions: index at 0, window at 0x10, pin N's low
// half at 0x10 + 2N, bit 16 the mask.
constexpr UINTN kIoApic = 0xFEC00000;
constexpr UINT32 kIoApicMasked = 0x10000;

UINT32 IoApicEntry(UINT32 Pin) {
  MmioWrite32(kIoApic, 0x10 + 2 * Pin);
  return MmioRead32(kIoApic + 0x10);
}

// Iterations of a spin on the counter for Ticks, and the deliveries the sampler counted meanwhile.
struct SPIN {
  UINT64 Iterations;
  UINT64 Deliveries;
};

UINT64 Deliveries(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler) {
  ZELMO_SAMPLER_STATISTICS Statistics = {};
  Sampler->GetStatistics(Sampler, &Statistics);
  return Statistics.Count + Statistics.Doubled + Statistics.Dropped;
}

__attribute__((noinline)) SPIN Spin(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler, UINT64 Ticks) {
  CONST UINT64 Before = Deliveries(Sampler);
  UINT64 Iterations = 0;
  CONST UINT64 Start = AsmReadTsc();
  while (AsmReadTsc() - Start < Ticks) {
    Iterations++;
    __asm__ volatile("" : "+r"(Iterations));
  }
  return {Iterations, Deliveries(Sampler) - Before};
}

}  // namespace

// Under -icount shift=0 a tick is an instruction: a spin of a fixed number of ticks loses to each
// interrupt the instructions it takes. Three spins: with the sampler, with its pin masked (the
// firmware's own tick alone), with interrupts off (the loop alone, for its instructions an
// iteration). The first two's difference over the sampler's deliveries is the cost of one,
// delivery, the CPU driver's save and restore, the handler and the end of interrupt included.
VOID BenchMeasureSampler(VOID) {
  constexpr UINT64 kSpinTicks = 200000000;  // 200 ms at one instruction a nanosecond
  ZELMO_SAMPLER_STATISTICS Statistics = {};
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler = LocateSampler();
  if (Sampler == NULL) {
    return;
  }
  Sampler->GetStatistics(Sampler, &Statistics);
  UINT32 Pin = 24;
  for (UINT32 Candidate = 0; Candidate < 24 && Statistics.Vector != 0; Candidate++) {
    CONST UINT32 Entry = IoApicEntry(Candidate);
    if ((Entry & 0xFF) == Statistics.Vector && (Entry & kIoApicMasked) == 0) {
      Pin = Candidate;
    }
  }
  if (!BenchCheck("sampler-pin-found", Pin < 24)) {
    return;
  }
  CONST SPIN Sampled = Spin(Sampler, kSpinTicks);
  CONST UINT32 Entry = IoApicEntry(Pin);
  MmioWrite32(kIoApic + 0x10, Entry | kIoApicMasked);
  CONST SPIN Ticked = Spin(Sampler, kSpinTicks);
  MmioWrite32(kIoApic, 0x10 + 2 * Pin);
  MmioWrite32(kIoApic + 0x10, Entry);
  CONST EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  CONST SPIN Quiet = Spin(Sampler, kSpinTicks);
  gBS->RestoreTPL(Tpl);
  // Instructions an iteration, in thousandths: the loop alone.
  CONST UINT64 PerIteration = Quiet.Iterations != 0 ? kSpinTicks * 1000 / Quiet.Iterations : 0;
  CONST UINT64 Lost = (Ticked.Iterations - Sampled.Iterations) * PerIteration / 1000;
  BenchPrint(BENCH_LINE()
                 .Add("ZELMO-BENCH: sampler-cost iterations ")
                 .AddDecimal(Sampled.Iterations)
                 .Add(" ")
                 .AddDecimal(Ticked.Iterations)
                 .Add(" ")
                 .AddDecimal(Quiet.Iterations)
                 .Add(" deliveries ")
                 .AddDecimal(Sampled.Deliveries)
                 .Add(" ")
                 .AddDecimal(Ticked.Deliveries));
  BenchPrint(BENCH_LINE()
                 .Add("ZELMO-BENCH: sampler-cost per-delivery ")
                 .AddDecimal(Sampled.Deliveries != 0 ? Lost / Sampled.Deliveries : 0)
                 .Add(" lost ")
                 .AddDecimal(Lost));
}

VOID BenchReportSampler(VOID) {
  ZELMO_SAMPLER_STATISTICS Statistics = {};
  ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler = LocateSampler();
  if (Sampler == NULL) {
    return;
  }
  CONST ZELMO_SAMPLE *Samples = NULL;
  UINTN Count = 0;
  if (EFI_ERROR(Sampler->GetStatistics(Sampler, &Statistics)) ||
      EFI_ERROR(Sampler->GetSamples(Sampler, &Samples, &Count))) {
    return;
  }
  BenchPrint(BENCH_LINE()
                 .Add("ZELMO-BENCH: sampler rate ")
                 .AddDecimal(Statistics.RateHz)
                 .Add(" period ")
                 .AddDecimal(Statistics.PeriodTicks)
                 .Add(" samples ")
                 .AddDecimal(Statistics.Count)
                 .Add(" doubled ")
                 .AddDecimal(Statistics.Doubled)
                 .Add(" late ")
                 .AddDecimal(Statistics.Late)
                 .Add(" dropped ")
                 .AddDecimal(Statistics.Dropped));
  BenchPrint(BENCH_LINE()
                 .Add("ZELMO-BENCH: sampled from ")
                 .AddDecimal(Statistics.StartTimeStamp)
                 .Add(" to ")
                 .AddDecimal(Count != 0 ? Samples[Count - 1].TimeStamp : 0));
}
