#include "ReportModel.h"

UINT64 ReportTicksToMicroseconds(UINT64 Ticks, UINT64 FrequencyHz) {
  // The whole seconds and the rest apart: Ticks * 1000000 would overflow after 2^44 ticks.
  return Ticks / FrequencyHz * 1000000 + Ticks % FrequencyHz * 1000000 / FrequencyHz;
}

static UINTN StoredLength(CONST CHAR8 (&Text)[PERFORMANCE_STRING_SIZE]) {
  UINTN Length = 0;
  while (Length < PERFORMANCE_STRING_SIZE && Text[Length] != '\0') {
    Length++;
  }
  return Length;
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

// FNV-1a over the stored text: module names are few and short, and no caller chooses them to
// collide, so a plain hash keeps the lookup constant at any record count.
static UINT32 TextHash(CONST CHAR8 (&Text)[PERFORMANCE_STRING_SIZE]) {
  UINT32 Hash = 2166136261u;
  CONST UINTN Length = StoredLength(Text);
  for (UINTN Index = 0; Index < Length; Index++) {
    Hash = (Hash ^ static_cast<UINT8>(Text[Index])) * 16777619u;
  }
  return Hash;
}

static REGION_STATE StateOf(CONST GAUGE_DATA_ENTRY &Record) {
  if (Record.EndTimeStamp == 0) {
    return REGION_STATE::NeverEnded;
  }
  return Record.EndTimeStamp < Record.StartTimeStamp ? REGION_STATE::EndBeforeStart : REGION_STATE::Ended;
}

// The time span used for nesting: a region never ended is still running when the log is read, so
// it runs past every time stamp (Open); an end before the start gives no span beyond the start.
struct SPAN {
  UINT64 Start;
  UINT64 End;
  BOOLEAN Open;
};

static SPAN SpanOf(CONST REPORT_REGION &Region) {
  CONST GAUGE_DATA_ENTRY &Record = *Region.Record;
  switch (Region.State) {
    case REGION_STATE::Ended:
      return {Record.StartTimeStamp, Record.EndTimeStamp, FALSE};
    case REGION_STATE::NeverEnded:
      return {Record.StartTimeStamp, ~0ULL, TRUE};
    default:
      return {Record.StartTimeStamp, Record.StartTimeStamp, FALSE};
  }
}

// Left's span ends after Right's.
static BOOLEAN EndsLater(CONST SPAN &Left, CONST SPAN &Right) {
  if (Left.Open != Right.Open) {
    return Left.Open;
  }
  return !Left.Open && Left.End > Right.End;
}

// The report's order: start, then the longer first, then key. A total order, since keys differ.
static BOOLEAN Before(CONST REPORT_REGION &Left, CONST REPORT_REGION &Right) {
  CONST SPAN L = SpanOf(Left);
  CONST SPAN R = SpanOf(Right);
  if (L.Start != R.Start) {
    return L.Start < R.Start;
  }
  if (EndsLater(L, R) || EndsLater(R, L)) {
    return EndsLater(L, R);
  }
  return Left.Key < Right.Key;
}

// Heapsort: in place, O(n log n) in the worst case, and no storage beyond the array.
static VOID SiftDown(REPORT_REGION *Regions, UINTN Root, UINTN Count) {
  for (;;) {
    UINTN Child = 2 * Root + 1;
    if (Child >= Count) {
      return;
    }
    if (Child + 1 < Count && Before(Regions[Child], Regions[Child + 1])) {
      Child++;
    }
    if (!Before(Regions[Root], Regions[Child])) {
      return;
    }
    CONST REPORT_REGION Swap = Regions[Root];
    Regions[Root] = Regions[Child];
    Regions[Child] = Swap;
    Root = Child;
  }
}

static VOID SortRegions(REPORT_REGION *Regions, UINTN Count) {
  for (UINTN Root = Count / 2; Root-- > 0;) {
    SiftDown(Regions, Root, Count);
  }
  for (UINTN End = Count; End > 1; End--) {
    CONST REPORT_REGION Swap = Regions[0];
    Regions[0] = Regions[End - 1];
    Regions[End - 1] = Swap;
    SiftDown(Regions, 0, End - 1);
  }
}

static UINT64 SaturatingAdd(UINT64 Left, UINT64 Right) { return Left > ~0ULL - Right ? ~0ULL : Left + Right; }

static UINT32 FindOrAddModule(REPORT &Report, CONST CHAR8 (&Name)[PERFORMANCE_STRING_SIZE], UINTN Buckets) {
  REPORT_MODULE *Modules = Report.Modules;
  CONST UINTN Bucket = TextHash(Name) % Buckets;
  UINT32 Module = Modules[Bucket].Bucket;
  while (Module != kReportNoParent && !SameText(*Modules[Module].Name, Name)) {
    Module = Modules[Module].Next;
  }
  if (Module == kReportNoParent) {
    Module = static_cast<UINT32>(Report.ModuleCount++);
    REPORT_MODULE &Added = Modules[Module];
    Added.Name = &Name;
    Added.Next = Modules[Bucket].Bucket;
    Modules[Bucket].Bucket = Module;
  }
  return Module;
}

EFI_STATUS ReportBuild(REPORT &Report, CONST GAUGE_DATA_ENTRY *Records, UINTN Count, REPORT_REGION *Regions,
                       REPORT_MODULE *Modules, UINT64 FrequencyHz, CONST REPORT_COUNTS &Counts) {
  if (FrequencyHz < kReportMinimumFrequencyHz || FrequencyHz > kReportMaximumFrequencyHz ||
      Count > kReportMaximumCount || (Count != 0 && (Records == NULL || Regions == NULL || Modules == NULL))) {
    return EFI_INVALID_PARAMETER;
  }
  Report = {};
  Report.Count = Count;
  Report.Regions = Regions;
  Report.Modules = Modules;
  Report.FrequencyHz = FrequencyHz;
  Report.Counts = Counts;

  UINT64 Origin = ~0ULL;
  UINT64 Latest = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    CONST GAUGE_DATA_ENTRY &Record = Records[Index];
    REPORT_REGION &Region = Regions[Index];
    Region = {};
    Region.Record = &Record;
    Region.Key = static_cast<UINT32>(Index);
    Region.Parent = kReportNoParent;
    Region.State = StateOf(Record);
    Origin = Record.StartTimeStamp < Origin ? Record.StartTimeStamp : Origin;
    Latest = Record.StartTimeStamp > Latest ? Record.StartTimeStamp : Latest;
    if (Region.State == REGION_STATE::Ended) {
      Latest = Record.EndTimeStamp > Latest ? Record.EndTimeStamp : Latest;
    }
    Report.NeverEnded += Region.State == REGION_STATE::NeverEnded;
    Report.EndsBeforeStart += Region.State == REGION_STATE::EndBeforeStart;
    Modules[Index] = {};
    Modules[Index].Bucket = kReportNoParent;
  }
  Report.SpanUs = Count != 0 ? ReportTicksToMicroseconds(Latest - Origin, FrequencyHz) : 0;

  SortRegions(Regions, Count);

  // In this order a region's holders all come before it, and the regions that still hold the
  // previous one are its parent chain: climbing that chain to the first that holds this region
  // finds the innermost holder (the one started last). A region that was climbed past ends before
  // this one does, so it can hold nothing that comes later either.
  for (UINTN Index = 0; Index < Count; Index++) {
    REPORT_REGION &Region = Regions[Index];
    CONST SPAN Span = SpanOf(Region);
    UINT32 Holder = Index != 0 ? static_cast<UINT32>(Index - 1) : kReportNoParent;
    while (Holder != kReportNoParent && EndsLater(Span, SpanOf(Regions[Holder]))) {
      Holder = Regions[Holder].Parent;
    }
    Region.Parent = Holder;
    Region.Depth = Holder != kReportNoParent ? Regions[Holder].Depth + 1 : 0;
    Report.MaximumDepth = Region.Depth > Report.MaximumDepth ? Region.Depth : Report.MaximumDepth;

    CONST GAUGE_DATA_ENTRY &Record = *Region.Record;
    Region.StartUs = ReportTicksToMicroseconds(Record.StartTimeStamp - Origin, FrequencyHz);
    if (Region.State == REGION_STATE::Ended) {
      Region.DurationUs = ReportTicksToMicroseconds(Record.EndTimeStamp - Record.StartTimeStamp, FrequencyHz);
    }

    Region.Module = FindOrAddModule(Report, Record.Module, Count);
    REPORT_MODULE &Module = Modules[Region.Module];
    Module.Regions++;
    // Regions come by start, so the part of an ended region past what its module's earlier ended
    // regions covered is new time; a region never ended covers nothing.
    if (Region.State == REGION_STATE::Ended && Record.EndTimeStamp > Module.CoveredUntil) {
      CONST UINT64 From = Record.StartTimeStamp > Module.CoveredUntil ? Record.StartTimeStamp : Module.CoveredUntil;
      Module.TotalTicks = SaturatingAdd(Module.TotalTicks, Record.EndTimeStamp - From);
      Module.CoveredUntil = Record.EndTimeStamp;
    }
  }
  for (UINTN Index = 0; Index < Report.ModuleCount; Index++) {
    Modules[Index].TotalUs = ReportTicksToMicroseconds(Modules[Index].TotalTicks, FrequencyHz);
  }
  return EFI_SUCCESS;
}
