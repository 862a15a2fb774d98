#include "ReportModel.h"

UINT64 ReportTicksToMicroseconds(UINT64 Ticks, UINT64 FrequencyHz) {
  // The whole seconds and the rest apart: Ticks * 1000000 would overflow after 2^44 ticks.
  return Ticks / FrequencyHz * 1000000 + Ticks % FrequencyHz * 1000000 / FrequencyHz;
}

static BOOLEAN SameText(CONST CHAR8 (&Left)[PERFORMANCE_STRING_SIZE], CONST CHAR8 (&Right)[PERFORMANCE_STRING_SIZE]) {
  for (UINTN Index = 0; Index < PERFORMANCE_STRING_SIZE; Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
    if (Left[Index] == '\0') {
      return TRUE;
    }
  }
  return TRUE;
}

static REGION_STATE StateOf(CONST GAUGE_DATA_ENTRY &Record) {
  if (Record.EndTimeStamp == 0) {
    return REGION_STATE::NeverEnded;
  }
  return Record.EndTimeStamp < Record.StartTimeStamp ? REGION_STATE::EndBeforeStart : REGION_STATE::Ended;
}

// The time span used for nesting: a region never ended is still running when the log is read, so
// it holds every later region; an end before the start gives no span beyond the start.
struct SPAN {
  UINT64 Start;
  UINT64 End;
};

static SPAN SpanOf(CONST REPORT_REGION &Region) {
  CONST GAUGE_DATA_ENTRY &Record = *Region.Record;
  switch (Region.State) {
    case REGION_STATE::Ended:
      return {Record.StartTimeStamp, Record.EndTimeStamp};
    case REGION_STATE::NeverEnded:
      return {Record.StartTimeStamp, ~0ULL};
    default:
      return {Record.StartTimeStamp, Record.StartTimeStamp};
  }
}

// Outer holds Inner when Inner's span lies within Outer's. Of two regions with the same span, the
// one started first (the lower key) is the parent, so that no two regions hold each other.
static BOOLEAN Holds(CONST REPORT &Report, UINTN Outer, UINTN Inner) {
  if (Outer == Inner) {
    return FALSE;
  }
  CONST SPAN O = SpanOf(Report.Regions[Outer]);
  CONST SPAN I = SpanOf(Report.Regions[Inner]);
  if (I.Start < O.Start || I.End > O.End) {
    return FALSE;
  }
  return I.Start != O.Start || I.End != O.End || Outer < Inner;
}

EFI_STATUS ReportBuild(REPORT &Report, CONST GAUGE_DATA_ENTRY *Records, UINTN Count, REPORT_REGION *Regions,
                       REPORT_MODULE *Modules, UINT64 FrequencyHz, CONST REPORT_COUNTS &Counts) {
  if (FrequencyHz < kReportMinimumFrequencyHz || FrequencyHz > kReportMaximumFrequencyHz ||
      (Count != 0 && (Records == NULL || Regions == NULL || Modules == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  Report = {};
  Report.Count = Count;
  Report.Regions = Regions;
  Report.Modules = Modules;
  Report.FrequencyHz = FrequencyHz;
  Report.Counts = Counts;

  UINT64 Origin = ~0ULL;
  for (UINTN Index = 0; Index < Count; Index++) {
    Origin = Records[Index].StartTimeStamp < Origin ? Records[Index].StartTimeStamp : Origin;
  }
  UINT64 Latest = Origin;
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST GAUGE_DATA_ENTRY &Record = Records[Index];
    REPORT_REGION &Region = Regions[Index];
    Region = {};
    Region.Record = &Record;
    Region.State = StateOf(Record);
    Region.StartUs = ReportTicksToMicroseconds(Record.StartTimeStamp - Origin, FrequencyHz);
    Latest = Record.StartTimeStamp > Latest ? Record.StartTimeStamp : Latest;
    if (Region.State == REGION_STATE::Ended) {
      Region.DurationUs = ReportTicksToMicroseconds(Record.EndTimeStamp - Record.StartTimeStamp, FrequencyHz);
      Latest = Record.EndTimeStamp > Latest ? Record.EndTimeStamp : Latest;
    }
    Report.NeverEnded += Region.State == REGION_STATE::NeverEnded;
    Report.EndsBeforeStart += Region.State == REGION_STATE::EndBeforeStart;

    UINTN Module = 0;
    while (Module < Report.ModuleCount && !SameText(*Modules[Module].Name, Record.Module)) {
      Module++;
    }
    if (Module == Report.ModuleCount) {
      Modules[Report.ModuleCount++] = {&Record.Module, 0, 0};
    }
    Region.Module = static_cast<UINT32>(Module);
    Modules[Module].Regions++;
  }
  Report.SpanUs = Count != 0 ? ReportTicksToMicroseconds(Latest - Origin, FrequencyHz) : 0;

  // Quadratic, and fine for it: a log of thousands of records takes milliseconds, and needs no
  // storage beyond the regions.
  for (UINTN Inner = 0; Inner < Count; Inner++) {
    REPORT_REGION &Region = Regions[Inner];
    BOOLEAN InsideOwnModule = FALSE;
    for (UINTN Outer = 0; Outer < Count; Outer++) {
      if (Holds(Report, Outer, Inner)) {
        Region.Depth++;
        InsideOwnModule = InsideOwnModule || Regions[Outer].Module == Region.Module;
      }
    }
    Report.MaximumDepth = Region.Depth > Report.MaximumDepth ? Region.Depth : Report.MaximumDepth;
    if (Region.State == REGION_STATE::Ended && !InsideOwnModule) {
      Modules[Region.Module].TotalUs += Region.DurationUs;
    }
  }
  return EFI_SUCCESS;
}
