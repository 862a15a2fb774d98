// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "ZelmoReportLib/ReportSampleRender.h"
#include "ZelmoReportLib/ReportSamples.h"

#include "FpdtSampled.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace ZelmoBoot {

namespace {

void Collect(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

}  // namespace

std::uint64_t FirmwareSampledMicroseconds(const FPDT_SAMPLER &Sampler, std::uint64_t Samples, std::uint64_t Frequency) {
  REPORT_SAMPLING Sampling = {};
  Sampling.Statistics.RateHz = Sampler.RateHz;
  Sampling.Statistics.PeriodTicks = Sampler.PeriodTicks;
  Sampling.FrequencyHz = Frequency;
  return ReportSampledMicroseconds(Sampling, Samples);
}

std::string FirmwareSampledImageName(const FPDT_SAMPLED_IMAGE &Image) {
  if (!Image.Name.empty()) {
    return Image.Name;
  }
  char Text[32];
  std::snprintf(Text, sizeof(Text), "image@0x%llX", static_cast<unsigned long long>(Image.ImageBase));
  return Text;
}

std::string RenderFirmwareSampled(const FPDT_SAMPLER &Sampler, const std::vector<FPDT_SAMPLED_IMAGE> &Images,
                                  std::uint64_t Frequency) {
  std::vector<ZELMO_SAMPLED_IMAGE> Named(Images.size());
  std::vector<REPORT_SAMPLED_IMAGE> Counted(Images.size());
  std::vector<UINT32> Ranking(Images.size());
  REPORT_SAMPLING Sampling = {};
  Sampling.Statistics.Source = Sampler.Source;
  Sampling.Statistics.RateHz = Sampler.RateHz;
  Sampling.Statistics.PeriodTicks = Sampler.PeriodTicks;
  Sampling.Statistics.Count = Sampler.Samples;
  Sampling.Statistics.Dropped = Sampler.Dropped;
  Sampling.Statistics.Doubled = Sampler.Doubled;
  Sampling.Statistics.Late = Sampler.Late;
  Sampling.Statistics.Vector = Sampler.Vector;
  Sampling.Statistics.Capacity = Sampler.Capacity;
  Sampling.FrequencyHz = Frequency;
  Sampling.SampleCount = static_cast<UINTN>(Sampler.Samples);
  Sampling.Outside = Sampler.Outside;
  for (std::size_t Index = 0; Index < Images.size(); Index++) {
    Named[Index].ImageBase = Images[Index].ImageBase;
    Named[Index].ImageSize = Images[Index].ImageSize;
    Images[Index].Name.copy(Named[Index].Name, sizeof(Named[Index].Name) - 1);
    Counted[Index].Image = &Named[Index];
    Counted[Index].Samples = Images[Index].Samples;
  }
  Sampling.ImageCount = Images.size();
  Sampling.Images = Counted.data();
  for (REPORT_SAMPLED_IMAGE &Image : Counted) {
    Image.TimeUs = ReportSampledMicroseconds(Sampling, Image.Samples);
  }
  std::iota(Ranking.begin(), Ranking.end(), 0);
  std::stable_sort(Ranking.begin(), Ranking.end(),
                   [&](UINT32 Left, UINT32 Right) { return Counted[Left].Samples > Counted[Right].Samples; });
  Sampling.Ranking = Ranking.data();

  std::string Out;
  ReportRenderSampled(Sampling, REPORT_SINK{Collect, &Out});
  if (Sampler.NotInTable != 0) {
    Out += "Samples of images the table had no room for: " + std::to_string(Sampler.NotInTable) + "\n";
  }
  return Out;
}

}  // namespace ZelmoBoot
