#include "ReportModel.h"

#include "ReportSort.h"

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

// The report's order: kind, start, then the longer first, then key. A total order, since keys
// differ. REPORT_KIND's values are the sections' order.
static BOOLEAN Before(CONST REPORT_REGION &Left, CONST REPORT_REGION &Right) {
  if (Left.Kind != Right.Kind) {
    return Left.Kind < Right.Kind;
  }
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

// Tracks for a trace viewer, which nests the events of one track by their times alone and moves
// or drops events that overlap there without nesting. First fit in the report's order: a region
// goes on the first track whose open events, once those ended by its start are closed, leave one
// that holds it or none. In that order a track's events start in order and each comes before
// those it holds. The search works in the microseconds the trace shows, where rounding can only
// turn an overlap into nesting or touching, never the other way.
static VOID AssignTracks(REPORT &Report) {
  REPORT_REGION *Regions = Report.Regions;
  UINT32 FirstTrack = kReportNoParent;  // each track is known by its first region
  UINT32 LastTrack = kReportNoParent;
  UINT32 TracksOfKind = 0;
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    REPORT_REGION &Region = Regions[Index];
    Region.Track = 0;
    Region.TrackParent = kReportNoParent;
    Region.TrackTop = kReportNoParent;
    Region.NextTrack = kReportNoParent;
    if (Index != 0 && Regions[Index - 1].Kind != Region.Kind) {
      FirstTrack = kReportNoParent;  // each kind on tracks of its own
      LastTrack = kReportNoParent;
      TracksOfKind = 0;
    }
    if (Region.State == REGION_STATE::EndBeforeStart) {
      continue;
    }
    UINT32 Track = FirstTrack;
    for (UINT32 Tried = 0; Track != kReportNoParent && Tried < kReportTrackSearch; Tried++) {
      UINT32 &Top = Regions[Track].TrackTop;
      // Closed events end by this region's start, and so by every later region's start too. One
      // of no length at this very start stays open: a viewer would take what follows at the same
      // start for its child, and a parent must come first.
      while (Top != kReportNoParent && Regions[Top].ShownEndUs <= Region.StartUs &&
             Regions[Top].StartUs < Region.StartUs) {
        Top = Regions[Top].TrackParent;
      }
      if (Top == kReportNoParent || Regions[Top].ShownEndUs >= Region.ShownEndUs) {
        break;
      }
      Track = Regions[Track].NextTrack;
    }
    if (Track == kReportNoParent) {
      Track = static_cast<UINT32>(Index);
      Region.Track = ++Report.TrackCount;
      if (++TracksOfKind <= kReportTrackSearch) {
        (LastTrack == kReportNoParent ? FirstTrack : Regions[LastTrack].NextTrack) = Track;
        LastTrack = Track;
      }
    }
    Region.Track = Regions[Track].Track;
    Region.TrackParent = Regions[Track].TrackTop;
    Regions[Track].TrackTop = static_cast<UINT32>(Index);
  }
}

EFI_STATUS ReportBuild(REPORT &Report, CONST GAUGE_DATA_ENTRY *Records, UINTN Count, REPORT_REGION *Regions,
                       REPORT_MODULE *Modules, UINT64 FrequencyHz, CONST REPORT_COUNTS &Counts,
                       CONST REPORT_KIND *Kinds) {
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
    Region.Kind = Kinds != NULL && static_cast<UINTN>(Kinds[Index]) < kReportKinds ? Kinds[Index] : REPORT_KIND::Mark;
    Origin = Record.StartTimeStamp < Origin ? Record.StartTimeStamp : Origin;
    Latest = Record.StartTimeStamp > Latest ? Record.StartTimeStamp : Latest;
    if (Region.State == REGION_STATE::Ended) {
      Latest = Record.EndTimeStamp > Latest ? Record.EndTimeStamp : Latest;
    }
    CONST BOOLEAN Mark = Region.Kind == REPORT_KIND::Mark;
    Report.NeverEnded += Mark && Region.State == REGION_STATE::NeverEnded;
    Report.EndsBeforeStart += Mark && Region.State == REGION_STATE::EndBeforeStart;
    Report.LeftOut += Region.State == REGION_STATE::EndBeforeStart;
    Report.KindCount[static_cast<UINTN>(Region.Kind)]++;
    Modules[Index] = {};
    Modules[Index].Bucket = kReportNoParent;
  }
  Report.OriginTicks = Count != 0 ? Origin : 0;
  Report.SpanUs = Count != 0 ? ReportTicksToMicroseconds(Latest - Origin, FrequencyHz) : 0;

  ReportHeapSort(Regions, Count, Before);

  // In this order a region's holders all come before it, and the regions that still hold the
  // previous one are its parent chain: climbing that chain to the first that holds this region
  // finds the innermost holder (the one started last). A region that was climbed past ends before
  // this one does, so it can hold nothing that comes later either.
  for (UINTN Index = 0; Index < Count; Index++) {
    REPORT_REGION &Region = Regions[Index];
    CONST SPAN Span = SpanOf(Region);
    CONST UINTN Kind = static_cast<UINTN>(Region.Kind);
    if (Index == 0 || Regions[Index - 1].Kind != Region.Kind) {
      Report.KindFirst[Kind] = Index;
    }
    // A region's holders are of its own kind, and the previous region is of another kind only
    // when this one is its kind's first.
    UINT32 Holder =
        Index != 0 && Regions[Index - 1].Kind == Region.Kind ? static_cast<UINT32>(Index - 1) : kReportNoParent;
    if (Region.Kind == REPORT_KIND::ImageLoaded) {
      Holder = kReportNoParent;  // points in time, in load order: no image holds another
    }
    while (Holder != kReportNoParent && EndsLater(Span, SpanOf(Regions[Holder]))) {
      Holder = Regions[Holder].Parent;
    }
    Region.Parent = Holder;
    Region.Depth = Holder != kReportNoParent ? Regions[Holder].Depth + 1 : 0;
    if (Region.Kind == REPORT_KIND::Mark) {
      Report.MaximumDepth = Region.Depth > Report.MaximumDepth ? Region.Depth : Report.MaximumDepth;
    }

    CONST GAUGE_DATA_ENTRY &Record = *Region.Record;
    Region.StartUs = ReportTicksToMicroseconds(Record.StartTimeStamp - Origin, FrequencyHz);
    Region.EndUs = Region.StartUs;
    if (Region.State == REGION_STATE::Ended) {
      Region.EndUs = ReportTicksToMicroseconds(Record.EndTimeStamp - Origin, FrequencyHz);
      Region.DurationUs = Region.EndUs - Region.StartUs;
    } else if (Region.State == REGION_STATE::NeverEnded) {
      Region.EndUs = Report.SpanUs;
    }

    if (Region.Kind != REPORT_KIND::Mark) {
      Region.Module = kReportNoParent;
      continue;
    }
    Region.Module = FindOrAddModule(Report, Record.Module, Count);
    REPORT_MODULE &Module = Modules[Region.Module];
    Module.Regions++;
    // Regions come by start, so the part of an ended region past what its module's earlier ended
    // regions covered is new time; a region never ended covers nothing. In the microseconds the
    // regions show, so that a module of one region totals that region's duration.
    if (Region.State == REGION_STATE::Ended && Region.EndUs > Module.CoveredUntil) {
      CONST UINT64 From = Region.StartUs > Module.CoveredUntil ? Region.StartUs : Module.CoveredUntil;
      Module.TotalUs = SaturatingAdd(Module.TotalUs, Region.EndUs - From);
      Module.CoveredUntil = Region.EndUs;
    }
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    REPORT_REGION &Region = Regions[Index];
    UINT64 End = Region.EndUs;
    if (Region.Kind == REPORT_KIND::ImageLoaded) {
      // Images come in load order, and the next region of the kind is the next load.
      CONST BOOLEAN Last = Index + 1 == Count || Regions[Index + 1].Kind != REPORT_KIND::ImageLoaded;
      End = Last ? Report.SpanUs : Regions[Index + 1].StartUs;
    }
    Region.ShownEndUs = Region.State == REGION_STATE::EndBeforeStart ? Region.StartUs
                        : End > Region.StartUs                       ? End
                                                                     : Region.StartUs + 1;
  }
  AssignTracks(Report);
  return EFI_SUCCESS;
}

VOID ReportJudgeResetOrigin(REPORT &Report) {
  if (Report.FrequencyHz < kReportMinimumFrequencyHz || Report.FrequencyHz > kReportMaximumFrequencyHz) {
    Report.FirstSinceResetUs = 0;
    Report.SinceReset = FALSE;
    return;
  }
  Report.FirstSinceResetUs = ReportTicksToMicroseconds(Report.OriginTicks, Report.FrequencyHz);
  Report.SinceReset = Report.Count != 0 && Report.FirstSinceResetUs <= kReportResetPlausibleSeconds * 1000000;
}
