#include "ReportRender.h"

#include "ReportSampleRender.h"

// ---- The table

// Nesting deeper than this is not indented further; marks.csv keeps the true depth.
static constexpr UINT32 kTableIndentDepth = 8;

static UINTN Larger(UINTN Left, UINTN Right) { return Left > Right ? Left : Right; }

static VOID AddCountLine(REPORT_TEXT &Line, CONST CHAR8 *Name, UINT64 Value) {
  Line.Add(Name).Add(": ").AddDecimal(Value).AddChar('\n');
}

static REPORT_TEXT DurationOf(CONST REPORT_REGION &Region) {
  REPORT_TEXT Duration;
  switch (Region.State) {
    case REGION_STATE::Ended:
      Duration.AddMilliseconds(Region.DurationUs);
      break;
    case REGION_STATE::NeverEnded:
      Duration.Add("not ended");
      break;
    case REGION_STATE::EndBeforeStart:
      Duration.Add("end < start");
      break;
  }
  return Duration;
}

static VOID AddSinceReset(CONST REPORT &Report, CONST REPORT_REGION &Region, REPORT_TEXT &Line) {
  if (Report.SinceReset) {
    Line.AppendRight(REPORT_TEXT().AddMilliseconds(Report.FirstSinceResetUs + Region.StartUs), 16);
  }
}

// The regions of one kind, in the report's order: [First, First + Count).
struct KIND_RANGE {
  UINTN First;
  UINTN Count;
};

static KIND_RANGE RangeOf(CONST REPORT &Report, REPORT_KIND Kind) {
  CONST UINTN Index = static_cast<UINTN>(Kind);
  return {Report.KindCount[Index] != 0 ? Report.KindFirst[Index] : 0, Report.KindCount[Index]};
}

static UINT32 DeepestOf(CONST REPORT &Report, KIND_RANGE Range) {
  UINT32 Deepest = 0;
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    Deepest = Report.Regions[Index].Depth > Deepest ? Report.Regions[Index].Depth : Deepest;
  }
  return Deepest;
}

// Rows of regions: start, duration, the name indented by depth, then the token when WithToken,
// the handle and the time since reset.
static VOID WriteRegionRows(CONST REPORT &Report, KIND_RANGE Range, CONST CHAR8 *NameHeader, BOOLEAN WithToken,
                            CONST REPORT_SINK &Sink) {
  CONST UINT32 Deepest = DeepestOf(Report, Range);
  CONST UINTN Indent = 2 * (Deepest < kTableIndentDepth ? Deepest : kTableIndentDepth);
  CONST UINTN HeaderWidth = REPORT_TEXT().Add(NameHeader).Length;
  UINTN NameWidth = HeaderWidth;
  UINTN TokenWidth = 5;  // "token"
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    NameWidth = Larger(NameWidth, ReportStoredLength(Report.Regions[Index].Record->Module));
    TokenWidth = Larger(TokenWidth, ReportStoredLength(Report.Regions[Index].Record->Token));
  }
  NameWidth += Indent;

  REPORT_TEXT Line;
  Line.Add("  start ms  duration ms  ").Add(NameHeader).AddSpaces(NameWidth - HeaderWidth);
  if (WithToken) {
    Line.Add("  token").AddSpaces(TokenWidth - 5);
  }
  ReportWrite(Sink, Line.Add(Report.SinceReset ? "  handle              since reset ms\n" : "  handle\n"));
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    Line = {};
    Line.AppendRight(REPORT_TEXT().AddMilliseconds(Region.StartUs), 10).AppendRight(DurationOf(Region), 13);
    CONST UINTN Depth = 2 * (Region.Depth < kTableIndentDepth ? Region.Depth : kTableIndentDepth);
    Line.AddSpaces(2 + Depth).AddPrintable(Region.Record->Module);
    Line.AddSpaces(NameWidth - Depth - ReportStoredLength(Region.Record->Module) + 2);
    if (WithToken) {
      Line.AddPrintable(Region.Record->Token).AddSpaces(TokenWidth - ReportStoredLength(Region.Record->Token) + 2);
    }
    AddSinceReset(Report, Region, Line.AddHex(Region.Record->Handle, 16));
    ReportWrite(Sink, Line.AddChar('\n'));
  }
}

// The images in load order. The dispatcher starts its drivers without the boot-services table,
// so what lies between two loads is only that: the time until the next dispatch, which holds the
// image's own work and whatever the firmware did before the next one; the samples tell them apart.
static VOID WriteImageRows(CONST REPORT &Report, KIND_RANGE Range, CONST REPORT_SINK &Sink) {
  UINTN NameWidth = 5;  // "image"
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    NameWidth = Larger(NameWidth, ReportStoredLength(Report.Regions[Index].Record->Module));
  }
  REPORT_TEXT Line;
  Line.Add("  start ms  until the next dispatch  image").AddSpaces(NameWidth - 5);
  ReportWrite(Sink, Line.Add(Report.SinceReset ? "  handle              since reset ms\n" : "  handle\n"));
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    Line = {};
    Line.AppendRight(REPORT_TEXT().AddMilliseconds(Region.StartUs), 10);
    REPORT_TEXT Until;
    if (Index + 1 < Range.First + Range.Count) {
      Until.AddMilliseconds(Report.Regions[Index + 1].StartUs - Region.StartUs).Add(" ms");
    } else {
      Until.Add("last");
    }
    Line.AppendRight(Until, 25).AddSpaces(2).AddPrintable(Region.Record->Module);
    Line.AddSpaces(NameWidth - ReportStoredLength(Region.Record->Module) + 2);
    AddSinceReset(Report, Region, Line.AddHex(Region.Record->Handle, 16));
    ReportWrite(Sink, Line.AddChar('\n'));
  }
}

// What the recorder saw of the firmware's own boot, a section per kind after the marks.
static VOID WriteBootRecordSections(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  CONST KIND_RANGE Images = RangeOf(Report, REPORT_KIND::ImageLoaded);
  if (Images.Count != 0) {
    REPORT_TEXT Line;
    Line.Add("Images loaded: ").AddDecimal(Images.Count).Add(", in load order\n");
    ReportWrite(Sink, Line);
    WriteImageRows(Report, Images, Sink);
  }
  CONST KIND_RANGE Starts = RangeOf(Report, REPORT_KIND::ImageStarted);
  if (Starts.Count != 0) {
    ReportWrite(Sink, REPORT_TEXT().Add("Starts through gBS->StartImage: ").AddDecimal(Starts.Count).AddChar('\n'));
    WriteRegionRows(Report, Starts, "image", FALSE, Sink);
  }
  CONST KIND_RANGE Connects = RangeOf(Report, REPORT_KIND::ControllerConnected);
  if (Connects.Count != 0) {
    ReportWrite(
        Sink, REPORT_TEXT().Add("Connects through gBS->ConnectController: ").AddDecimal(Connects.Count).AddChar('\n'));
    WriteRegionRows(Report, Connects, "controller", FALSE, Sink);
  }
}

VOID ReportRenderTable(CONST REPORT &Report, CONST CHAR8 *FrequencySource, CONST REPORT_SINK &Sink,
                       CONST REPORT_SAMPLING *Sampling) {
  CONST KIND_RANGE Marks = RangeOf(Report, REPORT_KIND::Mark);
  REPORT_TEXT Line;
  Line.Add("Boot timeline: ").AddDecimal(Marks.Count).Add(Marks.Count == 1 ? " region" : " regions");
  Line.Add(", counter at ").AddMilliseconds(Report.FrequencyHz / 1000).Add(" MHz (").Add(FrequencySource).Add(")\n");
  ReportWrite(Sink, Line);
  if (Marks.Count != 0) {
    WriteRegionRows(Report, Marks, "module", TRUE, Sink);
  }
  Line = {};
  if (Report.SinceReset) {
    Line.Add("First record at ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms since reset\n");
  } else if (Report.FirstSinceResetUs != 0) {
    Line.Add("Times from the first record: the counter read ").AddMilliseconds(Report.FirstSinceResetUs / 1000);
    Line.Add(" s there, later than a boot from reset reaches its marks\n");
  }
  ReportWrite(Sink, Line);

  if (Report.ModuleCount != 0) {
    ReportWrite(Sink, "Per module: regions, and time outside the module's own nested regions\n");
  }
  UINTN NameWidth = 0;
  for (UINTN Index = 0; Index < Report.ModuleCount; Index++) {
    NameWidth = Larger(NameWidth, ReportStoredLength(*Report.Modules[Index].Name));
  }
  for (UINTN Index = 0; Index < Report.ModuleCount; Index++) {
    CONST REPORT_MODULE &Module = Report.Modules[Index];
    Line = {};
    Line.AddSpaces(2).AddPrintable(*Module.Name).AddSpaces(NameWidth - ReportStoredLength(*Module.Name));
    Line.AddDecimal(Module.Regions, 6).Add(Module.Regions == 1 ? " region " : " regions");
    ReportWrite(Sink, Line.AppendRight(REPORT_TEXT().AddMilliseconds(Module.TotalUs), 12).Add(" ms\n"));
  }

  Line = {};
  AddCountLine(Line, "Regions never ended", Report.NeverEnded);
  AddCountLine(Line, "Ends before their start", Report.EndsBeforeStart);
  ReportWrite(Sink, Line);
  Line = {};
  if (Report.Counts.Known) {
    AddCountLine(Line, "Unmatched ends", Report.Counts.UnmatchedEnds);
    Line.Add("Dropped marks: ").AddDecimal(Report.Counts.DroppedMarks);
    Line.Add(" (log capacity ").AddDecimal(Report.Counts.Capacity).Add(")\n");
    if (Report.Counts.Capacity != 0) {
      // Tenths of a percent, rounded down, so that a log one short of full never reads 100.0 %.
      CONST UINT64 Count = Report.Count < Report.Counts.Capacity ? Report.Count : Report.Counts.Capacity;
      CONST UINT64 Permille = Count * 1000 / Report.Counts.Capacity;
      Line.Add("Log filled: ").AddDecimal(Report.Count).Add(" of ").AddDecimal(Report.Counts.Capacity);
      Line.Add(" records (").AddDecimal(Permille / 10).AddChar('.').AddDecimal(Permille % 10).Add(" %)\n");
    }
  } else {
    Line.Add("Unmatched ends: not counted by this recorder\n");
    Line.Add("Dropped marks: not counted by this recorder\n");
  }
  ReportWrite(Sink, Line);
  if (Sampling != NULL) {
    ReportRenderSampled(*Sampling, Sink);
  }
  WriteBootRecordSections(Report, Sink);
}

// ---- marks.csv

VOID ReportRenderCsv(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  ReportWrite(Sink, "start_us,duration_us,depth,module,token,handle,kind\r\n");
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    REPORT_TEXT Row;
    Row.AddDecimal(Region.StartUs).AddChar(',');
    if (Region.State == REGION_STATE::Ended) {
      Row.AddDecimal(Region.DurationUs);
    }
    Row.AddChar(',').AddDecimal(Region.Depth).AddChar(',');
    Row.AddCsv(Region.Record->Module).AddChar(',').AddCsv(Region.Record->Token).AddChar(',');
    Row.AddHex(Region.Record->Handle, 16).AddChar(',').Add(kReportKindNames[static_cast<UINTN>(Region.Kind)]);
    ReportWrite(Sink, Row.Add("\r\n"));
  }
}

// ---- timeline.svg
//
// Lanes top to bottom: the boot's phases, the images loaded, the connects, the starts, then the
// marks, a row each, nested as the model nests them. The lanes of the boot records have a bounded
// number of rows and the marks take the rows left, so the picture keeps to kSvgMaximumHeight for
// any log; marks past those rows are counted in a line of their own, never drawn over the rest.

static constexpr UINT32 kSvgWidth = 1200;
static constexpr UINT32 kSvgMaximumHeight = 1600;
static constexpr UINT32 kSvgMargin = 12;
static constexpr UINT32 kChartWidth = kSvgWidth - 2 * kSvgMargin;
static constexpr UINT32 kChartRight = kSvgMargin + kChartWidth;
static constexpr UINT32 kRowHeight = 16;
static constexpr UINT32 kBarHeight = 12;
static constexpr UINT32 kHeadingHeight = 16;  // a lane's name and counts, above its rows
static constexpr UINT32 kCalloutHeight = 14;  // a row of image names below the images' bars
static constexpr UINT32 kCharacterWidth = 7;  // of the 11-pixel monospace font, rounded up
static constexpr UINT32 kLegendTop = 40;
static constexpr UINT32 kLegendRowHeight = 18;
static constexpr UINT32 kLegendMaximumRows = 3;
// Rows of the starts' or the connects' lane, one per depth; deeper regions share the last.
static constexpr UINT32 kNestedRows = 4;
static constexpr UINT32 kFoldStripHeight = 6;
// The slowest images are always named; up to kImagesNamedAtMost where their names find room.
// Likewise the longest connects.
static constexpr UINTN kSlowestImagesNamed = 10;
static constexpr UINTN kImagesNamedAtMost = 20;
static constexpr UINTN kLongestConnectsNamed = 5;
static constexpr UINTN kConnectsNamedAtMost = 10;
// A connect drawn narrower than this many pixels is folded with the others like it.
static constexpr UINT64 kFoldPixels = 3;
// A second axis below the rows once they are taller than one screen.
static constexpr UINT32 kBottomAxisAfter = 600;
static constexpr UINT32 kBottomAxisHeight = 36;

// One hue per module, 137 degrees apart so that neighbours in the legend differ; saturation 60 %
// and lightness 50 %, dark enough to read a label beside, light enough to tell apart.
static UINT32 ModuleColour(UINT32 Module) {
  CONST UINT32 Hue = (210 + Module * 137) % 360;
  CONST UINT32 Chroma = 153;
  CONST UINT32 Base = 51;
  CONST UINT32 Rising = Chroma * (60 - (Hue % 120 > 60 ? Hue % 120 - 60 : 60 - Hue % 120)) / 60;
  UINT32 Red = 0;
  UINT32 Green = 0;
  UINT32 Blue = 0;
  switch (Hue / 60) {
    case 0:
      Red = Chroma, Green = Rising;
      break;
    case 1:
      Red = Rising, Green = Chroma;
      break;
    case 2:
      Green = Chroma, Blue = Rising;
      break;
    case 3:
      Green = Rising, Blue = Chroma;
      break;
    case 4:
      Red = Rising, Blue = Chroma;
      break;
    default:
      Red = Chroma, Blue = Rising;
      break;
  }
  return (Red + Base) << 16 | (Green + Base) << 8 | (Blue + Base);
}

static REPORT_TEXT &AddColour(REPORT_TEXT &Text, UINT32 Colour) {
  Text.AddChar('#');
  for (UINTN Shift = 24; Shift != 0; Shift -= 4) {
    Text.AddChar("0123456789abcdef"[(Colour >> (Shift - 4)) & 0xF]);
  }
  return Text;
}

// The boot records' colours, apart from the marks' module colours; the images alternate between
// two, so that neighbours show where one ends.
static constexpr UINT32 kPhaseColours[] = {0x5A7FA8, 0xA0703A, 0x4F8F5F};
static constexpr UINT32 kImageColours[] = {0x4E7FA0, 0x7FA8C4};
static constexpr UINT32 kStartColour = 0x707070;
static constexpr UINT32 kConnectColour = 0xA07830;
static constexpr UINT32 kFoldColour = 0xC8A870;

// "token (module)" of a mark, the name of another kind's region, escaped.
static REPORT_TEXT &AddRegionName(REPORT_TEXT &Text, CONST REPORT_REGION &Region) {
  if (Region.Kind == REPORT_KIND::Mark) {
    return Text.AddXml(Region.Record->Token).Add(" (").AddXml(Region.Record->Module).AddChar(')');
  }
  return Text.AddXml(Region.Record->Module);
}

static UINTN RegionNameCharacters(CONST REPORT_REGION &Region) {
  return Region.Kind == REPORT_KIND::Mark
             ? ReportStoredLength(Region.Record->Token) + ReportStoredLength(Region.Record->Module) + 3
             : ReportStoredLength(Region.Record->Module);
}

static REPORT_TEXT &AddRegionLength(REPORT_TEXT &Text, CONST REPORT_REGION &Region) {
  switch (Region.State) {
    case REGION_STATE::Ended:
      return Text.AddMilliseconds(Region.DurationUs).Add(" ms");
    case REGION_STATE::NeverEnded:
      return Text.Add("not ended");
    default:
      return Text.Add("end before start");
  }
}

// A bar's label: its name and its length.
static REPORT_TEXT LabelOf(CONST REPORT_REGION &Region) {
  REPORT_TEXT Label;
  return AddRegionLength(AddRegionName(Label, Region).AddChar(' '), Region);
}

static UINT32 LabelWidth(CONST REPORT_REGION &Region) {
  CONST UINTN Length = Region.State == REGION_STATE::Ended ? REPORT_TEXT().AddMilliseconds(Region.DurationUs).Length + 3
                       : Region.State == REGION_STATE::NeverEnded ? 9
                                                                  : 16;
  return static_cast<UINT32>((RegionNameCharacters(Region) + 1 + Length) * kCharacterWidth);
}

// The regions' times and the picture's scale.
struct SVG_SCALE {
  UINT64 SpanUs;  // never 0
  UINT32 Shift;   // both sides of a pixel computation are shifted down this far to stay in 64 bits
  BOOLEAN SinceReset;
  UINT64 FirstSinceResetUs;
};

static UINT32 XOf(CONST SVG_SCALE &Scale, UINT64 Us) {
  if (Us > Scale.SpanUs) {
    Us = Scale.SpanUs;
  }
  return kSvgMargin + static_cast<UINT32>((Us >> Scale.Shift) * kChartWidth / (Scale.SpanUs >> Scale.Shift));
}

// ", from 1.234 ms (5.678 ms since reset)"
static REPORT_TEXT &AddFrom(REPORT_TEXT &Text, CONST SVG_SCALE &Scale, UINT64 Us) {
  Text.Add(", from ").AddMilliseconds(Us).Add(" ms");
  if (Scale.SinceReset) {
    Text.Add(" (").AddMilliseconds(Scale.FirstSinceResetUs + Us).Add(" ms since reset)");
  }
  return Text;
}

// The phases, from the records: the dispatch from the first image's load, the boot manager's
// connects from the first until the boot program starts, and the boot program, the last start at
// the top level (the one the boot manager handed the machine to). Drawn only where the recorder
// saw the firmware's own boot: images and connects both.
struct PHASE {
  CONST CHAR8 *Name;
  UINT64 StartUs;
  UINT64 EndUs;
  BOOLEAN Open;
  BOOLEAN Known;
};
static constexpr UINTN kPhases = 3;

struct PHASES {
  PHASE Phase[kPhases];
  BOOLEAN Shown;
};

static PHASES PhasesOf(CONST REPORT &Report) {
  PHASES Phases = {};
  CONST KIND_RANGE Images = RangeOf(Report, REPORT_KIND::ImageLoaded);
  CONST KIND_RANGE Connects = RangeOf(Report, REPORT_KIND::ControllerConnected);
  CONST KIND_RANGE Starts = RangeOf(Report, REPORT_KIND::ImageStarted);
  if (Images.Count == 0 || Connects.Count == 0) {
    return Phases;
  }
  Phases.Shown = TRUE;
  UINT64 ProgramStart = ~0ULL;
  for (UINTN Index = Starts.First; Index < Starts.First + Starts.Count; Index++) {
    CONST REPORT_REGION &Start = Report.Regions[Index];
    if (Start.Depth == 0 && Start.State != REGION_STATE::EndBeforeStart) {
      Phases.Phase[2] = {"the boot program", Start.StartUs, Start.ShownEndUs, Start.State == REGION_STATE::NeverEnded,
                         TRUE};
      ProgramStart = Start.StartUs;
    }
  }
  CONST UINT64 FirstConnect = Report.Regions[Connects.First].StartUs;
  UINT64 ConnectsEnd = 0;
  for (UINTN Index = Connects.First; Index < Connects.First + Connects.Count; Index++) {
    CONST REPORT_REGION &Connect = Report.Regions[Index];
    if (Connect.State != REGION_STATE::EndBeforeStart && Connect.StartUs < ProgramStart &&
        Connect.ShownEndUs > ConnectsEnd) {
      ConnectsEnd = Connect.ShownEndUs;
    }
  }
  if (ConnectsEnd != 0) {
    Phases.Phase[1] = {"the boot manager's connects", FirstConnect, ConnectsEnd, FALSE, TRUE};
  }
  CONST UINT64 FirstLoad = Report.Regions[Images.First].StartUs;
  CONST UINT64 DispatchEnd = FirstConnect < ProgramStart ? FirstConnect : ProgramStart;
  Phases.Phase[0] = {"DXE dispatch", FirstLoad, DispatchEnd > FirstLoad ? DispatchEnd : FirstLoad + 1, FALSE, TRUE};
  return Phases;
}

// What a bar of an image covers: its sampled time from its load where the samples say, else the
// time until the next image's load.
static UINT64 ImageBarUs(CONST REPORT &Report, UINTN Index) {
  CONST REPORT_REGION &Region = Report.Regions[Index];
  if (Report.SampledUs != NULL) {
    return Report.SampledUs[Index] != 0 ? Report.SampledUs[Index] : 1;
  }
  return Region.ShownEndUs - Region.StartUs;
}

static REPORT_TEXT ImageLabelOf(CONST REPORT &Report, UINTN Index) {
  REPORT_TEXT Label;
  Label.AddXml(Report.Regions[Index].Record->Module).AddChar(' ');
  return Label.AddMilliseconds(ImageBarUs(Report, Index)).Add(" ms");
}

static UINT32 ImageLabelWidth(CONST REPORT &Report, UINTN Index) {
  CONST UINTN Length = ReportStoredLength(Report.Regions[Index].Record->Module) + 1 +
                       REPORT_TEXT().AddMilliseconds(ImageBarUs(Report, Index)).Length + 3;
  return static_cast<UINT32>(Length * kCharacterWidth);
}

struct BAR_SPAN {
  UINT32 Left;
  UINT32 Width;  // at least 1
};

static BAR_SPAN SpanOf(CONST SVG_SCALE &Scale, UINT64 StartUs, UINT64 EndUs) {
  CONST UINT32 Left = XOf(Scale, StartUs);
  CONST UINT32 Right = XOf(Scale, EndUs);
  return {Left, Right > Left ? Right - Left : 1};
}

static BAR_SPAN ImageSpan(CONST REPORT &Report, CONST SVG_SCALE &Scale, UINTN Index) {
  CONST UINT64 Start = Report.Regions[Index].StartUs;
  return SpanOf(Scale, Start, Start + ImageBarUs(Report, Index));
}

// The label fits inside its bar, with room on both sides.
static BOOLEAN FitsInside(BAR_SPAN Span, UINT32 Width) { return Span.Width >= Width + 8; }

// Connects drawn narrower than a few pixels are folded: the threshold is the smallest 1, 2 or 5
// times a power of ten microseconds at or above that width.
static UINT64 FoldThresholdUs(UINT64 SpanUs) {
  CONST UINT64 Wanted = SpanUs / kChartWidth * kFoldPixels + 1;
  static constexpr UINT64 kFactors[] = {1, 2, 5};
  for (UINT64 Decade = 1;; Decade *= 10) {
    for (UINT64 Factor : kFactors) {
      if (Factor * Decade >= Wanted || Decade > ~0ULL / 100) {
        return Factor * Decade;
      }
    }
  }
}

static BOOLEAN Folded(CONST REPORT_REGION &Region, UINT64 FoldUs) {
  return Region.Kind == REPORT_KIND::ControllerConnected && Region.State == REGION_STATE::Ended &&
         Region.DurationUs < FoldUs;
}

// The bars whose names go on callout rows below their lane: the images', or the connects' that
// are not folded.
struct CALLOUT_BARS {
  REPORT_KIND Kind;
  UINT64 FoldUs;
  UINTN Named;        // the longest this many are always named, with a row each at worst
  UINTN NamedAtMost;  // the next ones where the rows those opened leave room
};

// A bar's length, 0 for one that is not called out.
static UINT64 CalloutUs(CONST REPORT &Report, CONST CALLOUT_BARS &Bars, UINTN Index) {
  CONST REPORT_REGION &Region = Report.Regions[Index];
  if (Bars.Kind == REPORT_KIND::ImageLoaded) {
    return ImageBarUs(Report, Index);
  }
  return Folded(Region, Bars.FoldUs) || Region.State == REGION_STATE::EndBeforeStart
             ? 0
             : Region.ShownEndUs - Region.StartUs;
}

static REPORT_TEXT CalloutLabel(CONST REPORT &Report, CONST CALLOUT_BARS &Bars, UINTN Index) {
  return Bars.Kind == REPORT_KIND::ImageLoaded ? ImageLabelOf(Report, Index) : LabelOf(Report.Regions[Index]);
}

static UINT32 CalloutWidth(CONST REPORT &Report, CONST CALLOUT_BARS &Bars, UINTN Index) {
  return Bars.Kind == REPORT_KIND::ImageLoaded ? ImageLabelWidth(Report, Index) : LabelWidth(Report.Regions[Index]);
}

static BAR_SPAN CalloutSpan(CONST REPORT &Report, CONST SVG_SCALE &Scale, CONST CALLOUT_BARS &Bars, UINTN Index) {
  CONST REPORT_REGION &Region = Report.Regions[Index];
  return Bars.Kind == REPORT_KIND::ImageLoaded ? ImageSpan(Report, Scale, Index)
                                               : SpanOf(Scale, Region.StartUs, Region.ShownEndUs);
}

// The longest bars' names, placed on the callout rows below their lane: each as near its bar as
// the picture allows, on the first row where it meets no other name. Names that fit inside
// their bars are written there instead.
struct CALLOUT {
  UINTN Index;  // into REPORT::Regions
  UINT32 Left;
  UINT32 Width;
  UINT32 Row;
  BOOLEAN Inside;
};

struct CALLOUTS {
  CALLOUT Callout[kImagesNamedAtMost];
  UINTN Count;
  UINT32 Rows;
};

static CALLOUTS PlaceCallouts(CONST REPORT &Report, CONST SVG_SCALE &Scale, CONST CALLOUT_BARS &Bars) {
  CALLOUTS Callouts = {};
  CONST KIND_RANGE Range = RangeOf(Report, Bars.Kind);
  CONST UINTN AtMost = Bars.NamedAtMost < kImagesNamedAtMost ? Bars.NamedAtMost : kImagesNamedAtMost;
  for (UINTN Named = 0; Named < AtMost; Named++) {
    // The next longest: the longest bar not yet named, the earliest of equals.
    UINTN Longest = Range.First + Range.Count;
    for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
      BOOLEAN Taken = CalloutUs(Report, Bars, Index) == 0;
      for (UINTN Earlier = 0; Earlier < Callouts.Count && !Taken; Earlier++) {
        Taken = Callouts.Callout[Earlier].Index == Index;
      }
      if (!Taken &&
          (Longest == Range.First + Range.Count || CalloutUs(Report, Bars, Index) > CalloutUs(Report, Bars, Longest))) {
        Longest = Index;
      }
    }
    if (Longest == Range.First + Range.Count) {
      break;
    }
    CALLOUT Callout = {Longest, 0, CalloutWidth(Report, Bars, Longest), 0, FALSE};
    CONST BAR_SPAN Span = CalloutSpan(Report, Scale, Bars, Longest);
    if (FitsInside(Span, Callout.Width)) {
      Callout.Left = Span.Left + 4;
      Callout.Inside = TRUE;
      Callouts.Callout[Callouts.Count++] = Callout;
      continue;
    }
    CONST UINT32 Centre = Span.Left + Span.Width / 2;
    Callout.Left = Centre > kSvgMargin + Callout.Width / 2 ? Centre - Callout.Width / 2 : kSvgMargin;
    if (Callout.Left + Callout.Width > kChartRight) {
      Callout.Left = kChartRight - Callout.Width;
    }
    CONST UINT32 RowsAllowed = Named < Bars.Named ? static_cast<UINT32>(Bars.Named) : Callouts.Rows;
    for (Callout.Row = 0; Callout.Row < RowsAllowed; Callout.Row++) {
      BOOLEAN Meets = FALSE;
      for (UINTN Earlier = 0; Earlier < Callouts.Count && !Meets; Earlier++) {
        CONST CALLOUT &Other = Callouts.Callout[Earlier];
        // A gap of a character between two names on one row.
        Meets = !Other.Inside && Other.Row == Callout.Row &&
                Other.Left < Callout.Left + Callout.Width + kCharacterWidth &&
                Callout.Left < Other.Left + Other.Width + kCharacterWidth;
      }
      if (!Meets) {
        break;
      }
    }
    if (Callout.Row == RowsAllowed) {
      break;  // past the longest, the rows are full: the rest stay unnamed but for their titles
    }
    Callouts.Rows = Callout.Row + 1 > Callouts.Rows ? Callout.Row + 1 : Callouts.Rows;
    Callouts.Callout[Callouts.Count++] = Callout;
  }
  return Callouts;
}

struct FOLD {
  UINT64 Count;
  UINT64 TotalUs;  // saturating
};

static FOLD FoldOf(CONST REPORT &Report, UINT64 FoldUs) {
  FOLD Fold = {};
  CONST KIND_RANGE Connects = RangeOf(Report, REPORT_KIND::ControllerConnected);
  for (UINTN Index = Connects.First; Index < Connects.First + Connects.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (Folded(Region, FoldUs)) {
      Fold.Count++;
      // Nested connects' time is their parents' too: only the outermost folded ones add.
      CONST BOOLEAN InsideFolded = Region.Parent != kReportNoParent && Folded(Report.Regions[Region.Parent], FoldUs);
      if (!InsideFolded) {
        Fold.TotalUs = Fold.TotalUs > ~0ULL - Region.DurationUs ? ~0ULL : Fold.TotalUs + Region.DurationUs;
      }
    }
  }
  return Fold;
}

// "N connects under X ms, Y ms in all"
static REPORT_TEXT FoldLabel(CONST FOLD &Fold, UINT64 FoldUs) {
  REPORT_TEXT Label;
  Label.AddDecimal(Fold.Count).Add(Fold.Count == 1 ? " connect under " : " connects under ");
  return Label.AddMillisecondsShort(FoldUs).Add(" ms, ").AddMilliseconds(Fold.TotalUs).Add(" ms in all");
}

// Rows of a lane of nested regions: one per depth drawn, at most kNestedRows.
static UINT32 NestedRowsOf(CONST REPORT &Report, REPORT_KIND Kind, UINT64 FoldUs) {
  CONST KIND_RANGE Range = RangeOf(Report, Kind);
  UINT32 Rows = 0;
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (!Folded(Region, FoldUs) && Region.State != REGION_STATE::EndBeforeStart && Region.Depth + 1 > Rows) {
      Rows = Region.Depth + 1 < kNestedRows ? Region.Depth + 1 : kNestedRows;
    }
  }
  return Rows;
}

struct SVG_LAYOUT {
  SVG_SCALE Scale;
  UINT32 LegendRows;
  UINT32 AxisTop;  // the axis line; its labels sit above it
  UINT32 PhasesTop;
  UINT32 ImagesTop;
  UINT32 ConnectsTop;
  UINT32 StartsTop;
  UINT32 MarksTop;
  UINT32 RowsBottom;
  UINT32 Height;
  PHASES Phases;
  CALLOUTS Callouts;
  CALLOUTS ConnectCallouts;
  UINT64 FoldUs;
  FOLD Fold;
  UINT32 ConnectRows;
  UINT32 StartRows;
  UINTN MarkRows;  // marks drawn, a row each, the first in the report's order
  BOOLEAN BottomAxis;
};

// The legend: the kinds of record the picture holds, then each mark module with its colour, as
// many as its rows hold, and a count of the modules left.
struct LEGEND_ITEM {
  CONST CHAR8 (*Stored)[PERFORMANCE_STRING_SIZE];  // a module's name, or NULL for Ascii
  CONST CHAR8 *Ascii;
  UINT64 Count;
  UINT32 Colour;
};

static UINTN LegendKinds(CONST REPORT &Report, LEGEND_ITEM *Items) {
  UINTN Count = 0;
  CONST UINT64 Images = Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageLoaded)];
  if (Images != 0) {
    Items[Count++] = {NULL, Report.SampledUs != NULL ? "images: sampled time" : "images: time until the next load",
                      Images, kImageColours[0]};
  }
  CONST UINT64 Connects = Report.KindCount[static_cast<UINTN>(REPORT_KIND::ControllerConnected)];
  if (Connects != 0) {
    Items[Count++] = {NULL, "ConnectController", Connects, kConnectColour};
  }
  CONST UINT64 Starts = Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageStarted)];
  if (Starts != 0) {
    Items[Count++] = {NULL, "StartImage", Starts, kStartColour};
  }
  return Count;
}

static UINTN LegendItemWidth(CONST LEGEND_ITEM &Item) {
  CONST UINTN Name = Item.Stored != NULL ? ReportStoredLength(*Item.Stored) : REPORT_TEXT().Add(Item.Ascii).Length;
  return 16 + kCharacterWidth * (Name + REPORT_TEXT().AddDecimal(Item.Count).Length + 3) + 20;
}

// Lays the legend out left to right, wrapping at the chart's width; writes it when Sink is given.
// Returns its rows.
static UINT32 WalkLegend(CONST REPORT &Report, CONST REPORT_SINK *Sink) {
  LEGEND_ITEM Kinds[kReportKinds] = {};
  CONST UINTN KindItems = LegendKinds(Report, Kinds);
  CONST UINTN Total = KindItems + Report.ModuleCount;
  // "and 4294967295 more modules", kept room for on the last row.
  CONST UINTN MoreWidth = kCharacterWidth * 28;
  UINT32 Row = 0;
  UINTN X = 0;
  for (UINTN Index = 0; Index < Total; Index++) {
    CONST LEGEND_ITEM Item = Index < KindItems ? Kinds[Index]
                                               : LEGEND_ITEM{Report.Modules[Index - KindItems].Name, NULL,
                                                             Report.Modules[Index - KindItems].Regions,
                                                             ModuleColour(static_cast<UINT32>(Index - KindItems))};
    CONST UINTN Width = LegendItemWidth(Item);
    if (X != 0 && X + Width > kChartWidth) {
      Row++;
      X = 0;
    }
    CONST BOOLEAN LastRow = Row + 1 == kLegendMaximumRows;
    if (Row == kLegendMaximumRows || (LastRow && Index + 1 < Total && X + Width + MoreWidth > kChartWidth)) {
      if (Row == kLegendMaximumRows) {
        Row--;
      }
      if (Sink != NULL) {
        REPORT_TEXT More;
        More.Add("<text x=\"")
            .AddDecimal(kSvgMargin + X)
            .Add("\" y=\"")
            .AddDecimal(kLegendTop + Row * kLegendRowHeight + 10);
        More.Add("\">and ").AddDecimal(Total - Index).Add(Total - Index == 1 ? " more module" : " more modules");
        ReportWrite(*Sink, More.Add("</text>\n"));
      }
      return Row + 1;
    }
    if (Sink != NULL) {
      CONST UINT32 Y = kLegendTop + Row * kLegendRowHeight;
      REPORT_TEXT Text;
      Text.Add("<rect x=\"").AddDecimal(kSvgMargin + X).Add("\" y=\"").AddDecimal(Y);
      AddColour(Text.Add("\" width=\"12\" height=\"12\" fill=\""), Item.Colour).Add("\"/>");
      Text.Add("<text x=\"").AddDecimal(kSvgMargin + X + 16).Add("\" y=\"").AddDecimal(Y + 10).Add("\">");
      if (Item.Stored != NULL) {
        Text.AddXml(*Item.Stored);
      } else {
        Text.Add(Item.Ascii);
      }
      ReportWrite(*Sink, Text.Add(" (").AddDecimal(Item.Count).Add(")</text>\n"));
    }
    X += Width;
  }
  return Total != 0 ? Row + 1 : 0;
}

static SVG_LAYOUT LayoutOf(CONST REPORT &Report) {
  SVG_LAYOUT Layout = {};
  Layout.Scale.SpanUs = Report.SpanUs != 0 ? Report.SpanUs : 1;
  Layout.Scale.SinceReset = Report.SinceReset;
  Layout.Scale.FirstSinceResetUs = Report.FirstSinceResetUs;
  while ((Layout.Scale.SpanUs >> Layout.Scale.Shift) > (1ULL << 40)) {
    Layout.Scale.Shift++;
  }
  Layout.LegendRows = WalkLegend(Report, NULL);
  Layout.AxisTop = kLegendTop + Layout.LegendRows * kLegendRowHeight + 22;
  UINT32 Top = Layout.AxisTop + 4;
  Layout.FoldUs = FoldThresholdUs(Layout.Scale.SpanUs);

  Layout.Phases = PhasesOf(Report);
  if (Layout.Phases.Shown) {
    Layout.PhasesTop = Top;
    Top += kHeadingHeight + kRowHeight;
  }
  if (Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageLoaded)] != 0) {
    Layout.ImagesTop = Top;
    Layout.Callouts =
        PlaceCallouts(Report, Layout.Scale, {REPORT_KIND::ImageLoaded, 0, kSlowestImagesNamed, kImagesNamedAtMost});
    Top += kHeadingHeight + kRowHeight + Layout.Callouts.Rows * kCalloutHeight;
  }
  if (Report.KindCount[static_cast<UINTN>(REPORT_KIND::ControllerConnected)] != 0) {
    Layout.ConnectsTop = Top;
    Layout.Fold = FoldOf(Report, Layout.FoldUs);
    Layout.ConnectRows = NestedRowsOf(Report, REPORT_KIND::ControllerConnected, Layout.FoldUs);
    Layout.ConnectCallouts =
        PlaceCallouts(Report, Layout.Scale,
                      {REPORT_KIND::ControllerConnected, Layout.FoldUs, kLongestConnectsNamed, kConnectsNamedAtMost});
    Top += kHeadingHeight + Layout.ConnectRows * kRowHeight + (Layout.Fold.Count != 0 ? kFoldStripHeight + 2 : 0) +
           Layout.ConnectCallouts.Rows * kCalloutHeight;
  }
  if (Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageStarted)] != 0) {
    Layout.StartsTop = Top;
    Layout.StartRows = NestedRowsOf(Report, REPORT_KIND::ImageStarted, 0);
    Top += kHeadingHeight + Layout.StartRows * kRowHeight;
  }
  CONST UINTN Marks = Report.KindCount[static_cast<UINTN>(REPORT_KIND::Mark)];
  if (Marks != 0) {
    Layout.MarksTop = Top;
    // The rows left under the height, less the heading, the line that counts the marks not drawn
    // and the bottom axis.
    CONST UINT32 Fixed = Top + kHeadingHeight + kBottomAxisHeight;
    CONST UINTN Room = Fixed < kSvgMaximumHeight ? (kSvgMaximumHeight - Fixed) / kRowHeight : 0;
    Layout.MarkRows = Marks <= Room ? Marks : (Room != 0 ? Room - 1 : 0);
    Top += kHeadingHeight + static_cast<UINT32>(Layout.MarkRows + (Layout.MarkRows < Marks ? 1 : 0)) * kRowHeight;
  }
  Layout.RowsBottom = Top;
  Layout.BottomAxis = Layout.RowsBottom - Layout.AxisTop > kBottomAxisAfter;
  Layout.Height = Layout.RowsBottom + (Layout.BottomAxis ? kBottomAxisHeight : 16);
  return Layout;
}

REPORT_SVG_SIZE ReportSvgSize(CONST REPORT &Report) { return {kSvgWidth, LayoutOf(Report).Height}; }

// The smallest step of 1, 2 or 5 times a power of ten that cuts the span into at most ten parts.
static UINT64 TickStep(UINT64 SpanUs) {
  static constexpr UINT64 kFactors[] = {1, 2, 5};
  for (UINT64 Decade = 1;; Decade *= 10) {
    for (UINT64 Factor : kFactors) {
      if (Factor * Decade * 10 >= SpanUs || Decade > ~0ULL / 100) {
        return Factor * Decade;
      }
    }
  }
}

static VOID WriteAxisLabels(CONST REPORT_SINK &Sink, CONST SVG_SCALE &Scale, UINT32 Baseline) {
  CONST UINT64 Step = TickStep(Scale.SpanUs);
  for (UINT64 Tick = 0; Tick <= Scale.SpanUs; Tick += Step) {
    // Labels at the picture's edges are anchored inward, so that none is cut off.
    CONST UINT32 X = XOf(Scale, Tick);
    REPORT_TEXT Label;
    Label.Add("<text x=\"").AddDecimal(X).Add("\" y=\"").AddDecimal(Baseline);
    Label.Add(Tick == 0 ? "\"" : X + 30 > kChartRight ? "\" text-anchor=\"end\"" : "\" text-anchor=\"middle\"");
    Label.Add(">").AddMillisecondsShort(Tick).Add(" ms</text>\n");
    ReportWrite(Sink, Label);
    if (Tick > Scale.SpanUs - Step) {
      break;
    }
  }
}

static VOID WriteAxis(CONST REPORT_SINK &Sink, CONST SVG_LAYOUT &Layout) {
  CONST UINT64 Step = TickStep(Layout.Scale.SpanUs);
  for (UINT64 Tick = 0; Tick <= Layout.Scale.SpanUs; Tick += Step) {
    REPORT_TEXT Grid;
    Grid.Add("<line x1=\"").AddDecimal(XOf(Layout.Scale, Tick)).Add("\" x2=\"").AddDecimal(XOf(Layout.Scale, Tick));
    Grid.Add("\" y1=\"").AddDecimal(Layout.AxisTop).Add("\" y2=\"").AddDecimal(Layout.RowsBottom);
    ReportWrite(Sink, Grid.Add("\" stroke=\"#d8d8d8\"/>\n"));
    if (Tick > Layout.Scale.SpanUs - Step) {
      break;
    }
  }
  REPORT_TEXT Axis;
  Axis.Add("<line x1=\"").AddDecimal(kSvgMargin).Add("\" x2=\"").AddDecimal(kChartRight);
  Axis.Add("\" y1=\"").AddDecimal(Layout.AxisTop).Add("\" y2=\"").AddDecimal(Layout.AxisTop);
  ReportWrite(Sink, Axis.Add("\" stroke=\"#606060\"/>\n"));
  WriteAxisLabels(Sink, Layout.Scale, Layout.AxisTop - 6);
  if (Layout.BottomAxis) {
    WriteAxisLabels(Sink, Layout.Scale, Layout.RowsBottom + 16);
  }
}

// An element's start, its text and its end, each written on its own: a name escaped for XML can
// take most of one REPORT_TEXT, and the element must never lose its end.
static VOID WriteAround(CONST REPORT_SINK &Sink, CONST REPORT_TEXT &Start, CONST REPORT_TEXT &Text, CONST CHAR8 *End) {
  ReportWrite(Sink, Start);
  ReportWrite(Sink, Text);
  ReportWrite(Sink, End);
}

// A lane's heading: its name and counts at the left, Right (if any) at the right.
static VOID WriteHeading(CONST REPORT_SINK &Sink, UINT32 Top, CONST REPORT_TEXT &Left, CONST REPORT_TEXT *Right) {
  REPORT_TEXT Text;
  Text.Add("<text x=\"").AddDecimal(kSvgMargin).Add("\" y=\"").AddDecimal(Top + 12).Add("\" font-weight=\"bold\">");
  WriteAround(Sink, Text, Left, "</text>\n");
  if (Right != NULL) {
    Text = {};
    Text.Add("<text x=\"").AddDecimal(kChartRight).Add("\" y=\"").AddDecimal(Top + 12).Add("\" text-anchor=\"end\">");
    WriteAround(Sink, Text, *Right, "</text>\n");
  }
}

// A bar and its tooltip; a region never ended runs to the end with a dashed outline and an open
// end, a chevron past its right edge.
static VOID WriteRect(CONST REPORT_SINK &Sink, BAR_SPAN Span, UINT32 Top, UINT32 Height, UINT32 Colour, BOOLEAN Open,
                      CONST REPORT_TEXT &Title) {
  REPORT_TEXT Bar;
  Bar.Add("<rect x=\"").AddDecimal(Span.Left).Add("\" y=\"").AddDecimal(Top).Add("\" width=\"").AddDecimal(Span.Width);
  AddColour(Bar.Add("\" height=\"").AddDecimal(Height).Add("\" fill=\""), Colour).Add("\"");
  if (Open) {
    AddColour(Bar.Add(" fill-opacity=\"0.35\" stroke=\""), Colour).Add("\" stroke-dasharray=\"4 2\"");
  }
  WriteAround(Sink, Bar.Add("><title>"), Title, "</title></rect>\n");
  if (Open) {
    CONST UINT32 X = Span.Left + Span.Width + 1;
    REPORT_TEXT End;
    End.Add("<path d=\"M").AddDecimal(X).AddChar(' ').AddDecimal(Top).Add(" L").AddDecimal(X + 5).AddChar(' ');
    End.AddDecimal(Top + Height / 2).Add(" L").AddDecimal(X).AddChar(' ').AddDecimal(Top + Height);
    AddColour(End.Add("\" fill=\"none\" stroke-width=\"2\" stroke=\""), Colour).Add("\"><title>");
    WriteAround(Sink, End, Title, "</title></path>\n");
  }
}

static VOID WriteLabel(CONST REPORT_SINK &Sink, UINT32 X, UINT32 Baseline, CONST CHAR8 *Attributes,
                       CONST REPORT_TEXT &Label) {
  REPORT_TEXT Text;
  Text.Add("<text x=\"").AddDecimal(X).Add("\" y=\"").AddDecimal(Baseline).AddChar('"').Add(Attributes).AddChar('>');
  WriteAround(Sink, Text, Label, "</text>\n");
}

static REPORT_TEXT RegionTitle(CONST REPORT_REGION &Region, CONST SVG_SCALE &Scale) {
  REPORT_TEXT Title = LabelOf(Region);
  return AddFrom(Title, Scale, Region.StartUs);
}

static VOID WritePhases(CONST REPORT_SINK &Sink, CONST SVG_LAYOUT &Layout) {
  WriteHeading(Sink, Layout.PhasesTop, REPORT_TEXT().Add("Phases of the boot"), NULL);
  CONST UINT32 Top = Layout.PhasesTop + kHeadingHeight + (kRowHeight - kBarHeight) / 2;
  for (UINTN Index = 0; Index < kPhases; Index++) {
    CONST PHASE &Phase = Layout.Phases.Phase[Index];
    if (!Phase.Known) {
      continue;
    }
    REPORT_TEXT Label;
    Label.Add(Phase.Name).AddChar(' ');
    if (Phase.Open) {
      Label.Add("not ended");
    } else {
      Label.AddMilliseconds(Phase.EndUs - Phase.StartUs).Add(" ms");
    }
    REPORT_TEXT Title = Label;
    CONST BAR_SPAN Span = SpanOf(Layout.Scale, Phase.StartUs, Phase.EndUs);
    WriteRect(Sink, Span, Top, kBarHeight, kPhaseColours[Index], Phase.Open,
              AddFrom(Title, Layout.Scale, Phase.StartUs));
    if (FitsInside(Span, static_cast<UINT32>(Label.Length * kCharacterWidth))) {
      WriteLabel(Sink, Span.Left + 4, Top + kBarHeight - 2, Phase.Open ? "" : " fill=\"#ffffff\"", Label);
    }
  }
}

// The callouts' names on their rows from RowsTop, each with a leader from its bar's middle (the
// bar's top given by BarTop) down to it; those inside their bars there, when InsideLabels.
template <typename BAR_TOP>
static VOID WriteCallouts(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_SCALE &Scale,
                          CONST CALLOUT_BARS &Bars, CONST CALLOUTS &Callouts, UINT32 RowsTop, BAR_TOP BarTop,
                          BOOLEAN InsideLabels) {
  for (UINTN Named = 0; Named < Callouts.Count; Named++) {
    CONST CALLOUT &Callout = Callouts.Callout[Named];
    CONST REPORT_TEXT Label = CalloutLabel(Report, Bars, Callout.Index);
    if (Callout.Inside) {
      if (InsideLabels) {
        WriteLabel(Sink, Callout.Left, BarTop(Callout.Index) + kBarHeight - 2, " fill=\"#ffffff\"", Label);
      }
      continue;
    }
    CONST BAR_SPAN Span = CalloutSpan(Report, Scale, Bars, Callout.Index);
    CONST UINT32 X = Span.Left + Span.Width / 2;
    CONST UINT32 Baseline = RowsTop + (Callout.Row + 1) * kCalloutHeight - 3;
    REPORT_TEXT Leader;
    Leader.Add("<line x1=\"").AddDecimal(X).Add("\" x2=\"").AddDecimal(X).Add("\" y1=\"");
    Leader.AddDecimal(BarTop(Callout.Index) + kBarHeight);
    ReportWrite(Sink, Leader.Add("\" y2=\"").AddDecimal(Baseline - 9).Add("\" stroke=\"#a0a0a0\"/>\n"));
    WriteLabel(Sink, Callout.Left, Baseline, "", Label);
  }
}

static VOID WriteImages(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_LAYOUT &Layout) {
  CONST KIND_RANGE Images = RangeOf(Report, REPORT_KIND::ImageLoaded);
  REPORT_TEXT Heading;
  Heading.Add("Images loaded: ").AddDecimal(Images.Count);
  Heading.Add(Report.SampledUs != NULL ? ", each bar its sampled time" : ", each bar the time until the next load");
  WriteHeading(Sink, Layout.ImagesTop, Heading, NULL);
  CONST UINT32 Top = Layout.ImagesTop + kHeadingHeight + (kRowHeight - kBarHeight) / 2;
  for (UINTN Index = Images.First; Index < Images.First + Images.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    REPORT_TEXT Title;
    Title.AddXml(Region.Record->Module).Add(" loaded at ").AddMilliseconds(Region.StartUs).Add(" ms");
    if (Layout.Scale.SinceReset) {
      Title.Add(" (").AddMilliseconds(Layout.Scale.FirstSinceResetUs + Region.StartUs).Add(" ms since reset)");
    }
    Title.Add(", ").AddMilliseconds(ImageBarUs(Report, Index));
    Title.Add(Report.SampledUs != NULL ? " ms sampled" : " ms until the next load");
    WriteRect(Sink, ImageSpan(Report, Layout.Scale, Index), Top, kBarHeight, kImageColours[(Index - Images.First) % 2],
              FALSE, Title);
  }
  WriteCallouts(
      Sink, Report, Layout.Scale, {REPORT_KIND::ImageLoaded, 0, 0, 0}, Layout.Callouts, Top + kBarHeight + 2,
      [&](UINTN) { return Top; }, TRUE);
}

// A lane of nested regions, a row per depth (the deepest rows shared); labels inside the bars
// that hold them, on the rows that are not shared.
static VOID WriteNested(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_LAYOUT &Layout, REPORT_KIND Kind,
                        UINT32 LaneTop, UINT32 Rows, UINT32 Colour) {
  CONST KIND_RANGE Range = RangeOf(Report, Kind);
  UINT32 Deepest = 0;
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    if (!Folded(Report.Regions[Index], Layout.FoldUs) && Report.Regions[Index].Depth > Deepest) {
      Deepest = Report.Regions[Index].Depth;
    }
  }
  CONST BOOLEAN Shared = Deepest + 1 > Rows;
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (Folded(Region, Layout.FoldUs) || Region.State == REGION_STATE::EndBeforeStart) {
      continue;
    }
    CONST UINT32 Row = Region.Depth < Rows ? Region.Depth : Rows - 1;
    CONST UINT32 Top = LaneTop + kHeadingHeight + Row * kRowHeight + (kRowHeight - kBarHeight) / 2;
    CONST BAR_SPAN Span = SpanOf(Layout.Scale, Region.StartUs, Region.ShownEndUs);
    WriteRect(Sink, Span, Top, kBarHeight, Colour, Region.State == REGION_STATE::NeverEnded,
              RegionTitle(Region, Layout.Scale));
    if ((!Shared || Row + 1 < Rows) && FitsInside(Span, LabelWidth(Region))) {
      WriteLabel(Sink, Span.Left + 4, Top + kBarHeight - 2,
                 Region.State == REGION_STATE::Ended ? " fill=\"#ffffff\"" : "", LabelOf(Region));
    }
  }
}

static VOID WriteConnects(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_LAYOUT &Layout) {
  REPORT_TEXT Heading;
  Heading.Add("Connects through gBS-&gt;ConnectController: ");
  Heading.AddDecimal(Report.KindCount[static_cast<UINTN>(REPORT_KIND::ControllerConnected)]);
  CONST REPORT_TEXT Fold = FoldLabel(Layout.Fold, Layout.FoldUs);
  WriteHeading(Sink, Layout.ConnectsTop, Heading, Layout.Fold.Count != 0 ? &Fold : NULL);
  WriteNested(Sink, Report, Layout, REPORT_KIND::ControllerConnected, Layout.ConnectsTop, Layout.ConnectRows,
              kConnectColour);
  CONST UINT32 RowsBottom = Layout.ConnectsTop + kHeadingHeight + Layout.ConnectRows * kRowHeight;
  CONST UINT32 Rows = Layout.ConnectRows;
  WriteCallouts(
      Sink, Report, Layout.Scale, {REPORT_KIND::ControllerConnected, Layout.FoldUs, 0, 0}, Layout.ConnectCallouts,
      RowsBottom + (Layout.Fold.Count != 0 ? kFoldStripHeight + 2 : 0),
      [&](UINTN Index) {
        CONST UINT32 Depth = Report.Regions[Index].Depth;
        return Layout.ConnectsTop + kHeadingHeight + (Depth < Rows ? Depth : Rows - 1) * kRowHeight +
               (kRowHeight - kBarHeight) / 2;
      },
      FALSE);
  if (Layout.Fold.Count == 0) {
    return;
  }
  // The folded connects, one group under one tooltip: a thin tick where each ran.
  CONST UINT32 Top = RowsBottom + 1;
  REPORT_TEXT Group;
  WriteAround(Sink, Group.Add("<g><title>"), Fold, "</title>\n");
  CONST KIND_RANGE Range = RangeOf(Report, REPORT_KIND::ControllerConnected);
  for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (Folded(Region, Layout.FoldUs)) {
      CONST BAR_SPAN Span = SpanOf(Layout.Scale, Region.StartUs, Region.ShownEndUs);
      REPORT_TEXT Tick;
      Tick.Add("<rect x=\"")
          .AddDecimal(Span.Left)
          .Add("\" y=\"")
          .AddDecimal(Top)
          .Add("\" width=\"")
          .AddDecimal(Span.Width);
      AddColour(Tick.Add("\" height=\"").AddDecimal(kFoldStripHeight).Add("\" fill=\""), kFoldColour);
      ReportWrite(Sink, Tick.Add("\"/>\n"));
    }
  }
  ReportWrite(Sink, "</g>\n");
}

static VOID WriteStarts(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_LAYOUT &Layout) {
  REPORT_TEXT Heading;
  Heading.Add("Starts through gBS-&gt;StartImage: ");
  WriteHeading(Sink, Layout.StartsTop,
               Heading.AddDecimal(Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageStarted)]), NULL);
  WriteNested(Sink, Report, Layout, REPORT_KIND::ImageStarted, Layout.StartsTop, Layout.StartRows, kStartColour);
}

// The marks, a row each in the report's order, nested by their order and their indentation in
// time; the label goes after the bar, or before it when it would run off the picture, or over
// the bar (in white on its colour) when the bar leaves room on neither side.
static VOID WriteMark(CONST REPORT_SINK &Sink, CONST REPORT_REGION &Region, CONST SVG_LAYOUT &Layout, UINTN Row) {
  CONST UINT32 RowTop = Layout.MarksTop + kHeadingHeight + static_cast<UINT32>(Row) * kRowHeight;
  REPORT_TEXT Band;
  if (Row % 2 == 1) {
    Band.Add("<rect x=\"0\" y=\"").AddDecimal(RowTop).Add("\" width=\"").AddDecimal(kSvgWidth);
    ReportWrite(Sink, Band.Add("\" height=\"").AddDecimal(kRowHeight).Add("\" fill=\"#f4f4f4\"/>\n"));
  }
  CONST UINT32 Top = RowTop + (kRowHeight - kBarHeight) / 2;
  CONST BAR_SPAN Span = SpanOf(Layout.Scale, Region.StartUs, Region.ShownEndUs);
  CONST UINT32 Colour = Region.State == REGION_STATE::EndBeforeStart ? 0xD00000 : ModuleColour(Region.Module);
  WriteRect(Sink, Span, Top, kBarHeight, Colour, Region.State == REGION_STATE::NeverEnded,
            RegionTitle(Region, Layout.Scale));
  // A region never ended has its open end past the bar.
  CONST UINT32 After = Span.Left + Span.Width + (Region.State == REGION_STATE::NeverEnded ? 8 : 4);
  CONST UINT32 Width = LabelWidth(Region);
  CONST UINT32 Baseline = RowTop + kRowHeight - 4;
  if (After + Width <= kChartRight) {
    WriteLabel(Sink, After, Baseline, "", LabelOf(Region));
  } else if (Span.Left >= kSvgMargin + 4 + Width) {
    WriteLabel(Sink, Span.Left - 4, Baseline, " text-anchor=\"end\"", LabelOf(Region));
  } else {
    WriteLabel(Sink, Span.Left + 4, Baseline, Region.State == REGION_STATE::Ended ? " fill=\"#ffffff\"" : "",
               LabelOf(Region));
  }
}

static VOID WriteMarks(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_LAYOUT &Layout) {
  CONST KIND_RANGE Marks = RangeOf(Report, REPORT_KIND::Mark);
  REPORT_TEXT Heading;
  Heading.Add("Marks: ").AddDecimal(Marks.Count);
  WriteHeading(Sink, Layout.MarksTop, Heading, NULL);
  for (UINTN Row = 0; Row < Layout.MarkRows; Row++) {
    WriteMark(Sink, Report.Regions[Marks.First + Row], Layout, Row);
  }
  if (Layout.MarkRows < Marks.Count) {
    REPORT_TEXT More;
    More.AddDecimal(Marks.Count - Layout.MarkRows)
        .Add(" more marks, not drawn: the table, marks.csv and boot.json hold them");
    CONST UINT32 Baseline = Layout.MarksTop + kHeadingHeight + static_cast<UINT32>(Layout.MarkRows) * kRowHeight + 12;
    WriteLabel(Sink, kSvgMargin, Baseline, "", More);
  }
}

// "8 marks, 106 images loaded, 3 starts and 207 connects": every kind the log holds.
static REPORT_TEXT &AddKindCounts(REPORT_TEXT &Text, CONST REPORT &Report) {
  static constexpr CONST CHAR8 *kOne[kReportKinds] = {" mark", " image loaded", " start", " connect"};
  static constexpr CONST CHAR8 *kMany[kReportKinds] = {" marks", " images loaded", " starts", " connects"};
  UINTN Kinds = 0;
  for (UINTN Kind = 0; Kind < kReportKinds; Kind++) {
    Kinds += Report.KindCount[Kind] != 0;
  }
  UINTN Said = 0;
  for (UINTN Kind = 0; Kind < kReportKinds; Kind++) {
    CONST UINTN Count = Report.KindCount[Kind];
    if (Count == 0 && !(Kind == 0 && Kinds == 0)) {
      continue;
    }
    Text.Add(Said == 0           ? ""
             : Said + 1 == Kinds ? " and "
                                 : ", ")
        .AddDecimal(Count)
        .Add(Count == 1 ? kOne[Kind] : kMany[Kind]);
    Said++;
  }
  return Text;
}

VOID ReportRenderSvg(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  CONST SVG_LAYOUT Layout = LayoutOf(Report);
  REPORT_TEXT Head;
  Head.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
  Head.AddDecimal(kSvgWidth).Add("\" height=\"").AddDecimal(Layout.Height).Add("\" viewBox=\"0 0 ");
  Head.AddDecimal(kSvgWidth).AddChar(' ').AddDecimal(Layout.Height);
  Head.Add("\" font-family=\"monospace\" font-size=\"11\">\n");
  Head.Add("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");
  Head.Add("<text x=\"")
      .AddDecimal(kSvgMargin)
      .Add("\" y=\"22\" font-size=\"15\" font-weight=\"bold\">Boot timeline: ");
  AddKindCounts(Head, Report).Add(" over ").AddMilliseconds(Report.SpanUs).Add(" ms");
  if (Report.SinceReset) {
    Head.Add(", from ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms after reset");
  }
  ReportWrite(Sink, Head.Add("</text>\n"));
  WalkLegend(Report, &Sink);
  WriteAxis(Sink, Layout);
  // The marks first in the file, the lanes above them after: a reader of the file meets the
  // caller's own regions first, whatever the boot records around them.
  if (Layout.MarksTop != 0) {
    WriteMarks(Sink, Report, Layout);
  }
  if (Layout.Phases.Shown) {
    WritePhases(Sink, Layout);
  }
  if (Layout.ImagesTop != 0) {
    WriteImages(Sink, Report, Layout);
  }
  if (Layout.ConnectsTop != 0) {
    WriteConnects(Sink, Report, Layout);
  }
  if (Layout.StartsTop != 0) {
    WriteStarts(Sink, Report, Layout);
  }
  ReportWrite(Sink, "</svg>\n");
}

// ---- boot.json

static constexpr UINT32 kTraceProcess = 1;

// The kinds top to bottom, as the picture shows them: the images (their instants on a track of
// their own right after them), the connects, the starts, then the marks.
static constexpr REPORT_KIND kTraceOrder[] = {REPORT_KIND::ImageLoaded, REPORT_KIND::ControllerConnected,
                                              REPORT_KIND::ImageStarted, REPORT_KIND::Mark};
static_assert(sizeof(kTraceOrder) / sizeof(kTraceOrder[0]) == kReportKinds, "every kind has its place");

// Track names by the kind on them: "Marks", "Marks 2", ...; by REPORT_KIND.
static constexpr CONST CHAR8 *kTrackNames[kReportKinds] = {"Marks", "Images", "Starts", "Connects"};
static constexpr CONST CHAR8 *kLoadTrackName = "Image loads";

// The model numbers each kind's tracks together, in the report's order of kinds; the trace
// numbers them in kTraceOrder, so that the tracks' numbers and the order of their first events
// are the order shown.
struct TRACE_TRACKS {
  UINT32 First[kReportKinds];  // the kind's first track in the model, 0 when it has none
  UINT32 Count[kReportKinds];
  UINT32 Base[kReportKinds];  // the kind's first trace track less one
  UINT32 Loads;               // the instants' track, 0 without images
  UINT32 Total;
};

static TRACE_TRACKS TraceTracksOf(CONST REPORT &Report) {
  TRACE_TRACKS Tracks = {};
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    CONST UINTN Kind = static_cast<UINTN>(Region.Kind);
    if (Region.Track == 0) {
      continue;
    }
    if (Tracks.First[Kind] == 0 || Region.Track < Tracks.First[Kind]) {
      Tracks.First[Kind] = Region.Track;
    }
    if (Region.Track - Tracks.First[Kind] + 1 > Tracks.Count[Kind]) {
      Tracks.Count[Kind] = Region.Track - Tracks.First[Kind] + 1;
    }
  }
  for (REPORT_KIND Kind : kTraceOrder) {
    CONST UINTN Index = static_cast<UINTN>(Kind);
    if (Kind == REPORT_KIND::ImageLoaded && Report.KindCount[Index] != 0) {
      Tracks.Loads = ++Tracks.Total;
    }
    Tracks.Base[Index] = Tracks.Total;
    Tracks.Total += Tracks.Count[Index];
  }
  return Tracks;
}

static UINT32 TraceTrackOf(CONST TRACE_TRACKS &Tracks, CONST REPORT_REGION &Region) {
  CONST UINTN Kind = static_cast<UINTN>(Region.Kind);
  return Tracks.Base[Kind] + (Region.Track - Tracks.First[Kind]) + 1;
}

static VOID WriteTrackName(CONST REPORT_SINK &Sink, UINT32 Track, CONST CHAR8 *Name, UINT32 OfKind) {
  REPORT_TEXT Event;
  Event.Add(",\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Track);
  Event.Add(",\"name\":\"thread_name\",\"args\":{\"name\":\"").Add(Name);
  if (OfKind > 1) {
    Event.AddChar(' ').AddDecimal(OfKind);
  }
  Event.Add("\"}},\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Track);
  ReportWrite(Sink, Event.Add(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":").AddDecimal(Track).Add("}}"));
}

static VOID WriteTrackNames(CONST TRACE_TRACKS &Tracks, CONST REPORT_SINK &Sink) {
  for (REPORT_KIND Kind : kTraceOrder) {
    CONST UINTN Index = static_cast<UINTN>(Kind);
    if (Kind == REPORT_KIND::ImageLoaded && Tracks.Loads != 0) {
      WriteTrackName(Sink, Tracks.Loads, kLoadTrackName, 1);
    }
    for (UINT32 OfKind = 1; OfKind <= Tracks.Count[Index]; OfKind++) {
      WriteTrackName(Sink, Tracks.Base[Index] + OfKind, kTrackNames[Index], OfKind);
    }
  }
}

// What a slice is, as a viewer labels it: a mark's token with its module, else the image or the
// controller the recorder named.
static VOID AddSliceName(REPORT_TEXT &Event, CONST REPORT_REGION &Region) {
  if (Region.Kind == REPORT_KIND::Mark) {
    Event.AddJson(Region.Record->Token).Add(" (").AddJson(Region.Record->Module).AddChar(')');
  } else {
    Event.AddJson(Region.Record->Module);
  }
}

static VOID WriteTraceEvent(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST TRACE_TRACKS &Tracks,
                            CONST REPORT_REGION &Region) {
  CONST CHAR8 *Kind = kReportKindNames[static_cast<UINTN>(Region.Kind)];
  REPORT_TEXT Event;
  if (Region.Kind == REPORT_KIND::ImageLoaded) {
    // The load itself, a point in time, on the track above the images' bars; first, so that the
    // tracks' first events come in their order.
    Event.Add(",\n{\"ph\":\"i\",\"s\":\"t\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":");
    Event.AddDecimal(Tracks.Loads).Add(",\"name\":\"").AddJson(Region.Record->Module).Add("\",\"cat\":\"load\"");
    Event.Add(",\"ts\":").AddDecimal(Region.StartUs).Add(",\"args\":{\"module\":\"").AddJson(Region.Record->Module);
    ReportWrite(Sink, Event.Add("\",\"handle\":\"").AddHex(Region.Record->Handle, 16).Add("\",\"kind\":\"image\"}}"));
    Event = {};
  }
  Event.Add(",\n{\"ph\":\"X\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":");
  AddSliceName(Event.AddDecimal(TraceTrackOf(Tracks, Region)).Add(",\"name\":\""), Region);
  Event.Add("\",\"cat\":\"").Add(Kind).Add("\",\"ts\":").AddDecimal(Region.StartUs);
  Event.Add(",\"dur\":").AddDecimal(Region.ShownEndUs - Region.StartUs);
  Event.Add(",\"args\":{\"module\":\"").AddJson(Region.Record->Module).Add("\",\"token\":\"");
  Event.AddJson(Region.Record->Token).Add("\",\"handle\":\"").AddHex(Region.Record->Handle, 16);
  Event.Add("\",\"depth\":").AddDecimal(Region.Depth).Add(",\"kind\":\"").Add(Kind);
  if (Region.Kind != REPORT_KIND::ImageLoaded) {
    Event.Add(Region.State == REGION_STATE::Ended ? "\",\"ended\":true}}" : "\",\"ended\":false}}");
  } else if (Report.SampledUs != NULL) {
    // The bar is the time until the next load; what the image itself ran is its sampled time.
    Event.Add("\",\"sampledUs\":").AddDecimal(Report.SampledUs[&Region - Report.Regions]).Add("}}");
  } else {
    Event.Add("\",\"untilNextLoad\":true}}");
  }
  ReportWrite(Sink, Event);
}

VOID ReportRenderTrace(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  CONST UINT64 Instants = Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageLoaded)];
  CONST UINT64 Events = Report.Count - Report.LeftOut;
  CONST TRACE_TRACKS Tracks = TraceTracksOf(Report);
  REPORT_TEXT Head;
  Head.Add("{\"traceEvents\":[\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess);
  Head.Add(",\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"Boot\"}},\n{\"ph\":\"M\",\"pid\":");
  Head.AddDecimal(kTraceProcess).Add(",\"tid\":0,\"name\":\"process_labels\",\"args\":{\"labels\":\"");
  Head.AddDecimal(Report.Count).Add(Report.Count == 1 ? " record, " : " records, ");
  Head.AddDecimal(Report.LeftOut).Add(" with an end before the start left out");
  if (Report.SinceReset) {
    Head.Add(", the first at ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms after reset");
  }
  ReportWrite(Sink, Head.Add("\"}}"));
  WriteTrackNames(Tracks, Sink);

  // Kind by kind in the order shown, each kind in the report's order, so that every track's
  // events come in the order the model laid them out.
  for (REPORT_KIND Kind : kTraceOrder) {
    CONST KIND_RANGE Range = RangeOf(Report, Kind);
    for (UINTN Index = Range.First; Index < Range.First + Range.Count; Index++) {
      if (Report.Regions[Index].State != REGION_STATE::EndBeforeStart) {
        WriteTraceEvent(Sink, Report, Tracks, Report.Regions[Index]);
      }
    }
  }

  REPORT_TEXT Tail;
  Tail.Add("\n],\n\"displayTimeUnit\":\"ms\",\n\"otherData\":{\"regions\":").AddDecimal(Report.Count);
  Tail.Add(",\"events\":").AddDecimal(Events).Add(",\"instants\":").AddDecimal(Instants);
  Tail.Add(",\"neverEnded\":").AddDecimal(Report.NeverEnded);
  Tail.Add(",\"endsBeforeStartLeftOut\":").AddDecimal(Report.LeftOut);
  Tail.Add(",\"tracks\":").AddDecimal(Tracks.Total - (Tracks.Loads != 0 ? 1 : 0));
  Tail.Add(",\"spanUs\":").AddDecimal(Report.SpanUs).Add(",\"counterHz\":").AddDecimal(Report.FrequencyHz);
  if (Report.SinceReset) {
    Tail.Add(",\"firstSinceResetUs\":").AddDecimal(Report.FirstSinceResetUs);
  }
  ReportWrite(Sink, Tail.Add("}}\n"));
}
