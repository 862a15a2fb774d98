// The firmware's definitions come first: they define NULL as the firmware code expects it.
#include "ZelmoReportLib/ReportModel.h"
#include "ZelmoReportLib/ReportRender.h"

#include "BootReport.h"

#include <algorithm>
#include <cstring>

namespace ZelmoBoot {

static_assert(kBootTextMaximum == PERFORMANCE_STRING_SIZE - 1, "the report keeps text in PERFORMANCE_STRING_SIZE");

namespace {

// The file's microseconds as ticks of a 1 MHz counter, so that the model gives them back as they
// were. Every start is two above its microsecond, so that both an end stamp of 0 ("never ended")
// and an end below the start remain to be said.
constexpr UINT64 kMicrosecondCounterHz = 1000000;
constexpr UINT64 kStampOffset = 2;
static_assert(kBootLatestUs <= ~0ULL - kStampOffset, "every time the reader takes has its stamp");

// marks.csv leaves the duration empty both for a region never ended and for one that ended before
// its start; the report's order and depths tell them apart. Each kind is a tree of its own, so
// this reads each kind's rows apart, in the file's order. A region never ended holds every region
// of its kind after it, so each of those is deeper: a row followed by one of its kind no deeper
// ended before its start. And only a region never ended holds one never ended: a row whose parent
// (the last row before it one level up) has a duration, or ended before its start, ended before
// its own start. What is left (a region that nothing outside it follows, under regions never
// ended) is taken as never ended; in the order and the tree, both readings give the same.
enum class ROW_END { Duration, Never, BeforeStart };

void ReadEnds(const std::vector<BOOT_REGION> &Regions, const std::vector<std::size_t> &Rows,
              std::vector<ROW_END> &Ends) {
  UINT64 ShallowestAfter = ~0ULL;
  for (std::size_t Row = Rows.size(); Row-- != 0;) {
    const BOOT_REGION &Region = Regions[Rows[Row]];
    if (!Region.DurationUs) {
      Ends[Rows[Row]] = ShallowestAfter <= Region.Depth ? ROW_END::BeforeStart : ROW_END::Never;
    }
    ShallowestAfter = std::min<UINT64>(ShallowestAfter, Region.Depth);
  }
  // The last row seen at each depth: a row's parent is the one a level up.
  std::vector<std::size_t> LastAt;
  for (const std::size_t Index : Rows) {
    const std::size_t Depth = Regions[Index].Depth;
    if (Ends[Index] == ROW_END::Never && Depth != 0 && Depth <= LastAt.size() &&
        Ends[LastAt[Depth - 1]] != ROW_END::Never) {
      Ends[Index] = ROW_END::BeforeStart;
    }
    if (Depth <= LastAt.size()) {
      LastAt.resize(Depth + 1);
      LastAt[Depth] = Index;
    }
  }
}

// The kind column's words, as the report writes them (ReportRenderCsv); a file without the
// column holds marks only.
REPORT_KIND KindOf(const BOOT_REGION &Region) {
  for (UINTN Kind = 0; Kind < kReportKinds; Kind++) {
    if (Region.Kind == kReportKindNames[Kind]) {
      return static_cast<REPORT_KIND>(Kind);
    }
  }
  return REPORT_KIND::Mark;
}

std::vector<ROW_END> EndsOf(const BOOT &Boot, const std::vector<REPORT_KIND> &Kinds) {
  std::vector<ROW_END> Ends(Boot.Regions.size(), ROW_END::Duration);
  for (UINTN Kind = 0; Kind < kReportKinds; Kind++) {
    std::vector<std::size_t> Rows;
    for (std::size_t Index = 0; Index < Boot.Regions.size(); Index++) {
      if (static_cast<UINTN>(Kinds[Index]) == Kind) {
        Rows.push_back(Index);
      }
    }
    ReadEnds(Boot.Regions, Rows, Ends);
  }
  return Ends;
}

GAUGE_DATA_ENTRY RecordOf(const BOOT_REGION &Region, ROW_END End) {
  GAUGE_DATA_ENTRY Record{};
  Record.Handle = Region.Handle;
  std::memcpy(Record.Token, Region.Token.data(), Region.Token.size());
  std::memcpy(Record.Module, Region.Module.data(), Region.Module.size());
  Record.StartTimeStamp = Region.StartUs + kStampOffset;
  switch (End) {
    case ROW_END::Duration:
      Record.EndTimeStamp = Record.StartTimeStamp + *Region.DurationUs;
      break;
    case ROW_END::Never:
      Record.EndTimeStamp = 0;
      break;
    case ROW_END::BeforeStart:
      Record.EndTimeStamp = Record.StartTimeStamp - 1;
      break;
  }
  return Record;
}

struct BUILT {
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_KIND> Kinds;
  std::vector<REPORT_REGION> Regions;
  std::vector<REPORT_MODULE> Modules;
  REPORT Report{};
};

// The report's model over Records, which BUILT then owns. The file's order is the report's, so a
// record's place in it (its key) settles ties as the firmware's report settled them.
void Build(BUILT &Built, std::vector<GAUGE_DATA_ENTRY> Records, std::vector<REPORT_KIND> Kinds) {
  Built.Records = std::move(Records);
  Built.Kinds = std::move(Kinds);
  Built.Regions.resize(Built.Records.size());
  Built.Modules.resize(Built.Records.size());
  const REPORT_COUNTS Counts = {};
  // Cannot fail: the frequency is in range, the storage is there, and a file holds far fewer than
  // kReportMaximumCount regions.
  ReportBuild(Built.Report, Built.Records.data(), Built.Records.size(), Built.Regions.data(), Built.Modules.data(),
              kMicrosecondCounterHz, Counts, Built.Kinds.data());
}

UINT64 EarliestStart(const std::vector<GAUGE_DATA_ENTRY> &Records) {
  UINT64 Earliest = ~0ULL;
  for (const GAUGE_DATA_ENTRY &Record : Records) {
    Earliest = std::min(Earliest, Record.StartTimeStamp);
  }
  return Earliest;
}

// The model's end: a region never ended lasts to the end of the boot.
bool Passes(const REPORT_REGION &Region, const BOOT_FILTER &Filter) {
  const std::uint64_t End = Region.EndUs;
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

// The whole boot's records and kinds, in the file's order.
void BuildWhole(BUILT &Whole, const BOOT &Boot) {
  std::vector<REPORT_KIND> Kinds;
  Kinds.reserve(Boot.Regions.size());
  for (const BOOT_REGION &Region : Boot.Regions) {
    Kinds.push_back(KindOf(Region));
  }
  const std::vector<ROW_END> Ends = EndsOf(Boot, Kinds);
  std::vector<GAUGE_DATA_ENTRY> Records;
  Records.reserve(Boot.Regions.size());
  for (std::size_t Index = 0; Index < Boot.Regions.size(); Index++) {
    Records.push_back(RecordOf(Boot.Regions[Index], Ends[Index]));
  }
  Build(Whole, std::move(Records), std::move(Kinds));
}

}  // namespace

BOOT_VIEW RenderBootView(const BOOT &Boot, const BOOT_FILTER &Filter, bool Svg) {
  BUILT Whole;
  BuildWhole(Whole, Boot);

  // The regions shown make a boot of their own: the model places them among themselves.
  std::vector<GAUGE_DATA_ENTRY> Kept;
  std::vector<REPORT_KIND> KeptKinds;
  for (const REPORT_REGION &Region : Whole.Regions) {
    if (Passes(Region, Filter)) {
      Kept.push_back(*Region.Record);
      KeptKinds.push_back(Region.Kind);
    }
  }
  BUILT Shown;
  Build(Shown, std::move(Kept), std::move(KeptKinds));
  // The model counts from the earliest region it is given; the view keeps the boot's own times.
  if (Shown.Report.Count != 0) {
    const UINT64 Offset = EarliestStart(Shown.Records) - EarliestStart(Whole.Records);
    for (REPORT_REGION &Region : Shown.Regions) {
      Region.StartUs += Offset;
      Region.EndUs += Offset;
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

std::string RenderBootTrace(const BOOT &Boot) {
  BUILT Whole;
  BuildWhole(Whole, Boot);
  std::string Trace;
  ReportRenderTrace(Whole.Report, REPORT_SINK{Collect, &Trace});
  return Trace;
}

}  // namespace ZelmoBoot
