// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "Application/ZelmoPerformanceReport/ReportModel.h"
#include "Application/ZelmoPerformanceReport/ReportRender.h"

#include "BootReport.h"

#include <algorithm>
#include <cstring>

namespace ZelmoBoot {

static_assert(kBootTextMaximum == PERFORMANCE_STRING_SIZE - 1, "the report keeps text in PERFORMANCE_STRING_SIZE");

namespace {

// The file's microseconds as ticks of a 1 MHz counter, so that the model gives them back as they
// were. Every stamp is one above its microsecond: an end stamp of 0 means "never ended".
constexpr UINT64 kMicrosecondCounterHz = 1000000;

GAUGE_DATA_ENTRY RecordOf(const BOOT_REGION &Region) {
  GAUGE_DATA_ENTRY Record{};
  Record.Handle = Region.Handle;
  std::memcpy(Record.Token, Region.Token.data(), Region.Token.size());
  std::memcpy(Record.Module, Region.Module.data(), Region.Module.size());
  Record.StartTimeStamp = Region.StartUs + 1;
  Record.EndTimeStamp = Region.DurationUs ? Record.StartTimeStamp + *Region.DurationUs : 0;
  return Record;
}

struct BUILT {
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_REGION> Regions;
  std::vector<REPORT_MODULE> Modules;
  REPORT Report{};
};

// The report's model over Records, which BUILT then owns. The file's order is the report's, so a
// record's place in it (its key) settles ties as the firmware's report settled them.
void Build(BUILT &Built, std::vector<GAUGE_DATA_ENTRY> Records) {
  Built.Records = std::move(Records);
  Built.Regions.resize(Built.Records.size());
  Built.Modules.resize(Built.Records.size());
  const REPORT_COUNTS Counts = {};
  // Cannot fail: the frequency is in range, the storage is there, and a file holds far fewer than
  // kReportMaximumCount regions.
  ReportBuild(Built.Report, Built.Records.data(), Built.Records.size(), Built.Regions.data(), Built.Modules.data(),
              kMicrosecondCounterHz, Counts);
}

UINT64 EarliestStart(const std::vector<GAUGE_DATA_ENTRY> &Records) {
  UINT64 Earliest = ~0ULL;
  for (const GAUGE_DATA_ENTRY &Record : Records) {
    Earliest = std::min(Earliest, Record.StartTimeStamp);
  }
  return Earliest;
}

bool Passes(const REPORT &Report, const REPORT_REGION &Region, const BOOT_FILTER &Filter) {
  const std::uint64_t End = Region.State == REGION_STATE::Ended        ? Region.StartUs + Region.DurationUs
                            : Region.State == REGION_STATE::NeverEnded ? Report.SpanUs
                                                                       : Region.StartUs;
  if (End - Region.StartUs < Filter.MinimumDurationUs || Region.Depth > Filter.MaximumDepth || End < Filter.FromUs ||
      Region.StartUs > Filter.ToUs) {
    return false;
  }
  if (Filter.Modules.empty()) {
    return true;
  }
  const std::size_t Length = ReportStoredLength(Region.Record->Module);
  return std::any_of(Filter.Modules.begin(), Filter.Modules.end(), [&](const std::string &Module) {
    return Module.size() == Length && std::memcmp(Module.data(), Region.Record->Module, Length) == 0;
  });
}

void Collect(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

}  // namespace

BOOT_VIEW RenderBootView(const BOOT &Boot, const BOOT_FILTER &Filter, bool Svg) {
  std::vector<GAUGE_DATA_ENTRY> Records;
  Records.reserve(Boot.Regions.size());
  for (const BOOT_REGION &Region : Boot.Regions) {
    Records.push_back(RecordOf(Region));
  }
  BUILT Whole;
  Build(Whole, std::move(Records));

  // The regions shown make a boot of their own: the model places them among themselves.
  std::vector<GAUGE_DATA_ENTRY> Kept;
  for (const REPORT_REGION &Region : Whole.Regions) {
    if (Passes(Whole.Report, Region, Filter)) {
      Kept.push_back(*Region.Record);
    }
  }
  BUILT Shown;
  Build(Shown, std::move(Kept));
  // The model counts from the earliest region it is given; the view keeps the boot's own times.
  if (Shown.Report.Count != 0) {
    const UINT64 Offset = EarliestStart(Shown.Records) - EarliestStart(Whole.Records);
    for (REPORT_REGION &Region : Shown.Regions) {
      Region.StartUs += Offset;
    }
    Shown.Report.SpanUs += Offset;
  }

  BOOT_VIEW View;
  View.Shown = Shown.Report.Count;
  const REPORT_SINK Table = {Collect, &View.Table};
  ReportRenderTable(Shown.Report, "microseconds from marks.csv", Table);
  if (Svg) {
    const REPORT_SINK Picture = {Collect, &View.Svg};
    ReportRenderSvg(Shown.Report, Picture);
  }
  return View;
}

}  // namespace ZelmoBoot
