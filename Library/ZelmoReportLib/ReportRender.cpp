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

// The kind column's words, by REPORT_KIND.
static constexpr CONST CHAR8 *kKindNames[kReportKinds] = {"mark", "image", "start", "connect"};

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
    Row.AddHex(Region.Record->Handle, 16).AddChar(',').Add(kKindNames[static_cast<UINTN>(Region.Kind)]);
    ReportWrite(Sink, Row.Add("\r\n"));
  }
}

// ---- timeline.svg

static constexpr UINT32 kSvgWidth = 1200;
static constexpr UINT32 kSvgMargin = 12;
static constexpr UINT32 kChartWidth = kSvgWidth - 2 * kSvgMargin;
static constexpr UINT32 kRowHeight = 16;
static constexpr UINT32 kBarHeight = 12;
static constexpr UINT32 kCharacterWidth = 7;  // of the 11-pixel monospace font, rounded up
static constexpr UINT32 kLegendTop = 40;
static constexpr UINT32 kLegendRowHeight = 18;
// A second axis below the rows once they no longer fit one screen.
static constexpr UINTN kRowsForBottomAxis = 40;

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

static VOID WriteXml(CONST REPORT_SINK &Sink, CONST CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE]) {
  ReportWrite(Sink, REPORT_TEXT().AddXml(Stored));
}

// "token (module) 12.345 ms", escaped; Width is its length in characters as shown.
static VOID WriteBarLabel(CONST REPORT_SINK &Sink, CONST REPORT_REGION &Region) {
  WriteXml(Sink, Region.Record->Token);
  ReportWrite(Sink, " (");
  WriteXml(Sink, Region.Record->Module);
  REPORT_TEXT Rest;
  Rest.Add(") ");
  switch (Region.State) {
    case REGION_STATE::Ended:
      Rest.AddMilliseconds(Region.DurationUs).Add(" ms");
      break;
    case REGION_STATE::NeverEnded:
      Rest.Add("not ended");
      break;
    case REGION_STATE::EndBeforeStart:
      Rest.Add("end before start");
      break;
  }
  ReportWrite(Sink, Rest);
}

static UINT32 BarLabelCharacters(CONST REPORT_REGION &Region) {
  UINTN Characters = ReportStoredLength(Region.Record->Token) + ReportStoredLength(Region.Record->Module) + 4;
  Characters += Region.State == REGION_STATE::Ended        ? REPORT_TEXT().AddMilliseconds(Region.DurationUs).Length + 3
                : Region.State == REGION_STATE::NeverEnded ? 9
                                                           : 16;
  return static_cast<UINT32>(Characters);
}

// The boot records' bars, apart from the marks' module colours.
static constexpr UINT32 kStartColour = 0x707070;
static constexpr UINT32 kConnectColour = 0xA07830;
static constexpr UINT32 kImageTickColour = 0x303030;

// The legend: each mark module with its colour, then the recorder's kinds of record that the
// picture holds (a tick for the images loaded, a bar colour for the starts and the connects).
struct LEGEND_ITEM {
  CONST CHAR8 (*Stored)[PERFORMANCE_STRING_SIZE];  // a module's name, or NULL for Ascii
  CONST CHAR8 *Ascii;
  UINT64 Count;
  UINT32 Colour;
  BOOLEAN Tick;
};

static constexpr struct {
  REPORT_KIND Kind;
  CONST CHAR8 *Name;
  UINT32 Colour;
  BOOLEAN Tick;
} kKindLegend[] = {
    {REPORT_KIND::ImageLoaded, "images loaded", kImageTickColour, TRUE},
    {REPORT_KIND::ImageStarted, "StartImage", kStartColour, FALSE},
    {REPORT_KIND::ControllerConnected, "ConnectController", kConnectColour, FALSE},
};

// Item Index of the legend, FALSE past the last.
static BOOLEAN LegendItem(CONST REPORT &Report, UINTN Index, LEGEND_ITEM &Item) {
  if (Index < Report.ModuleCount) {
    Item = {Report.Modules[Index].Name, NULL, Report.Modules[Index].Regions, ModuleColour(static_cast<UINT32>(Index)),
            FALSE};
    return TRUE;
  }
  Index -= Report.ModuleCount;
  for (CONST auto &Kind : kKindLegend) {
    CONST UINT64 Count = Report.KindCount[static_cast<UINTN>(Kind.Kind)];
    if (Count != 0 && Index-- == 0) {
      Item = {NULL, Kind.Name, Count, Kind.Colour, Kind.Tick};
      return TRUE;
    }
  }
  return FALSE;
}

static UINTN LegendItemWidth(CONST LEGEND_ITEM &Item) {
  CONST UINTN Name = Item.Stored != NULL ? ReportStoredLength(*Item.Stored) : REPORT_TEXT().Add(Item.Ascii).Length;
  return 16 + kCharacterWidth * (Name + REPORT_TEXT().AddDecimal(Item.Count).Length + 3) + 20;
}

// Legend rows needed, laying the items left to right and wrapping at the chart's width.
static UINT32 LegendRows(CONST REPORT &Report) {
  UINT32 Rows = 0;
  UINTN X = 0;
  LEGEND_ITEM Item;
  for (UINTN Index = 0; LegendItem(Report, Index, Item); Index++) {
    CONST UINTN Width = LegendItemWidth(Item);
    if (Rows == 0 || (X != 0 && X + Width > kChartWidth)) {
      Rows++;
      X = 0;
    }
    X += Width;
  }
  return Rows;
}

struct SVG_LAYOUT {
  UINT32 AxisTop;  // the axis line; its labels sit above it
  UINT32 RowsTop;
  UINT32 RowsBottom;
  UINT32 Height;
  UINT64 SpanUs;  // never 0
  UINT32 Shift;   // both sides of a pixel computation are shifted down this far to stay in 64 bits
  BOOLEAN SinceReset;
  UINT64 FirstSinceResetUs;
  UINTN Rows;
};

// A row per region, but one row for all the images loaded, their load points as ticks.
static UINTN SvgRows(CONST REPORT &Report) {
  CONST UINTN Images = Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageLoaded)];
  return Report.Count - Images + (Images != 0 ? 1 : 0);
}

static UINT32 RegionColour(CONST REPORT_REGION &Region) {
  switch (Region.Kind) {
    case REPORT_KIND::ImageStarted:
      return kStartColour;
    case REPORT_KIND::ControllerConnected:
      return kConnectColour;
    default:
      return ModuleColour(Region.Module);
  }
}

static SVG_LAYOUT LayoutOf(CONST REPORT &Report) {
  SVG_LAYOUT Layout = {};
  Layout.AxisTop = kLegendTop + LegendRows(Report) * kLegendRowHeight + 22;
  Layout.RowsTop = Layout.AxisTop + 4;
  Layout.Rows = SvgRows(Report);
  Layout.RowsBottom = Layout.RowsTop + static_cast<UINT32>(Layout.Rows) * kRowHeight;
  Layout.Height = Layout.RowsBottom + (Layout.Rows >= kRowsForBottomAxis ? 36 : 16);
  Layout.SpanUs = Report.SpanUs != 0 ? Report.SpanUs : 1;
  Layout.SinceReset = Report.SinceReset;
  Layout.FirstSinceResetUs = Report.FirstSinceResetUs;
  while ((Layout.SpanUs >> Layout.Shift) > (1ULL << 40)) {
    Layout.Shift++;
  }
  return Layout;
}

static UINT32 XOf(CONST SVG_LAYOUT &Layout, UINT64 Us) {
  if (Us > Layout.SpanUs) {
    Us = Layout.SpanUs;
  }
  return kSvgMargin + static_cast<UINT32>((Us >> Layout.Shift) * kChartWidth / (Layout.SpanUs >> Layout.Shift));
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

static VOID WriteAxisLabels(CONST REPORT_SINK &Sink, CONST SVG_LAYOUT &Layout, UINT32 Baseline) {
  CONST UINT64 Step = TickStep(Layout.SpanUs);
  for (UINT64 Tick = 0; Tick <= Layout.SpanUs; Tick += Step) {
    // Labels at the picture's edges are anchored inward, so that none is cut off.
    CONST UINT32 X = XOf(Layout, Tick);
    REPORT_TEXT Label;
    Label.Add("<text x=\"").AddDecimal(X).Add("\" y=\"").AddDecimal(Baseline);
    Label.Add(Tick == 0                           ? "\""
              : X + 30 > kSvgMargin + kChartWidth ? "\" text-anchor=\"end\""
                                                  : "\" text-anchor=\"middle\"");
    Label.Add(">").AddMillisecondsShort(Tick).Add(" ms</text>\n");
    ReportWrite(Sink, Label);
    if (Tick > Layout.SpanUs - Step) {
      break;
    }
  }
}

static VOID WriteAxis(CONST REPORT_SINK &Sink, CONST SVG_LAYOUT &Layout) {
  CONST UINT64 Step = TickStep(Layout.SpanUs);
  for (UINT64 Tick = 0; Tick <= Layout.SpanUs; Tick += Step) {
    REPORT_TEXT Grid;
    Grid.Add("<line x1=\"").AddDecimal(XOf(Layout, Tick)).Add("\" x2=\"").AddDecimal(XOf(Layout, Tick));
    Grid.Add("\" y1=\"").AddDecimal(Layout.AxisTop).Add("\" y2=\"").AddDecimal(Layout.RowsBottom);
    ReportWrite(Sink, Grid.Add("\" stroke=\"#d8d8d8\"/>\n"));
    if (Tick > Layout.SpanUs - Step) {
      break;
    }
  }
  REPORT_TEXT Axis;
  Axis.Add("<line x1=\"").AddDecimal(kSvgMargin).Add("\" x2=\"").AddDecimal(kSvgMargin + kChartWidth);
  Axis.Add("\" y1=\"").AddDecimal(Layout.AxisTop).Add("\" y2=\"").AddDecimal(Layout.AxisTop);
  ReportWrite(Sink, Axis.Add("\" stroke=\"#606060\"/>\n"));
  WriteAxisLabels(Sink, Layout, Layout.AxisTop - 6);
  if (Layout.Height - Layout.RowsBottom > 16) {
    WriteAxisLabels(Sink, Layout, Layout.RowsBottom + 16);
  }
}

static VOID WriteLegend(CONST REPORT_SINK &Sink, CONST REPORT &Report) {
  UINTN X = 0;
  UINT32 Y = kLegendTop;
  LEGEND_ITEM Item;
  for (UINTN Index = 0; LegendItem(Report, Index, Item); Index++) {
    CONST UINTN Width = LegendItemWidth(Item);
    if (X != 0 && X + Width > kChartWidth) {
      X = 0;
      Y += kLegendRowHeight;
    }
    REPORT_TEXT Text;
    if (Item.Tick) {
      Text.Add("<line x1=\"").AddDecimal(kSvgMargin + X + 6).Add("\" x2=\"").AddDecimal(kSvgMargin + X + 6);
      Text.Add("\" y1=\"").AddDecimal(Y).Add("\" y2=\"").AddDecimal(Y + 12).Add("\" stroke-width=\"2\"");
      AddColour(Text.Add(" stroke=\""), Item.Colour).Add("\"/>");
    } else {
      Text.Add("<rect x=\"")
          .AddDecimal(kSvgMargin + X)
          .Add("\" y=\"")
          .AddDecimal(Y)
          .Add("\" width=\"12\" height=\"12\"");
      AddColour(Text.Add(" fill=\""), Item.Colour).Add("\"/>");
    }
    Text.Add("<text x=\"").AddDecimal(kSvgMargin + X + 16).Add("\" y=\"").AddDecimal(Y + 10).Add("\">");
    if (Item.Stored != NULL) {
      ReportWrite(Sink, Text);
      Text = {};
      WriteXml(Sink, *Item.Stored);
    } else {
      Text.Add(Item.Ascii);
    }
    ReportWrite(Sink, Text.Add(" (").AddDecimal(Item.Count).Add(")</text>\n"));
    X += Width;
  }
}

static VOID WriteBar(CONST REPORT_SINK &Sink, CONST REPORT_REGION &Region, CONST SVG_LAYOUT &Layout, UINTN Row) {
  CONST UINT32 Top = Layout.RowsTop + static_cast<UINT32>(Row) * kRowHeight;
  CONST UINT32 Left = XOf(Layout, Region.StartUs);
  UINT32 Right = Left;
  if (Region.State == REGION_STATE::Ended) {
    Right = XOf(Layout, Region.StartUs + Region.DurationUs);
  } else if (Region.State == REGION_STATE::NeverEnded) {
    Right = kSvgMargin + kChartWidth;
  }
  CONST UINT32 Width = Right > Left ? Right - Left : 1;

  REPORT_TEXT Bar;
  if (Row % 2 == 1) {
    Bar.Add("<rect x=\"0\" y=\"").AddDecimal(Top).Add("\" width=\"").AddDecimal(kSvgWidth);
    Bar.Add("\" height=\"").AddDecimal(kRowHeight).Add("\" fill=\"#f4f4f4\"/>\n");
  }
  Bar.Add("<rect x=\"").AddDecimal(Left).Add("\" y=\"").AddDecimal(Top + (kRowHeight - kBarHeight) / 2);
  Bar.Add("\" width=\"").AddDecimal(Width).Add("\" height=\"").AddDecimal(kBarHeight).Add("\"");
  switch (Region.State) {
    case REGION_STATE::Ended:
      AddColour(Bar.Add(" fill=\""), RegionColour(Region)).Add("\"");
      break;
    case REGION_STATE::NeverEnded:
      AddColour(Bar.Add(" fill=\""), RegionColour(Region)).Add("\" fill-opacity=\"0.35\"");
      AddColour(Bar.Add(" stroke=\""), RegionColour(Region)).Add("\" stroke-dasharray=\"4 2\"");
      break;
    case REGION_STATE::EndBeforeStart:
      Bar.Add(" fill=\"#d00000\"");
      break;
  }
  ReportWrite(Sink, Bar.Add("><title>"));
  WriteBarLabel(Sink, Region);
  REPORT_TEXT From;
  From.Add(", from ").AddMilliseconds(Region.StartUs).Add(" ms");
  if (Layout.SinceReset) {
    From.Add(" (").AddMilliseconds(Layout.FirstSinceResetUs + Region.StartUs).Add(" ms since reset)");
  }
  ReportWrite(Sink, From.Add("</title></rect>\n"));

  // The label goes after the bar, or before it when it would run off the picture, or over the bar
  // (in white on its colour) when the bar leaves room on neither side.
  CONST UINT32 LabelWidth = BarLabelCharacters(Region) * kCharacterWidth;
  REPORT_TEXT Label;
  Label.Add("<text y=\"").AddDecimal(Top + kRowHeight - 4).Add("\" x=\"");
  if (Left + Width + 4 + LabelWidth <= kSvgMargin + kChartWidth) {
    Label.AddDecimal(Left + Width + 4).Add("\">");
  } else if (Left >= kSvgMargin + 4 + LabelWidth) {
    Label.AddDecimal(Left - 4).Add("\" text-anchor=\"end\">");
  } else {
    Label.AddDecimal(Left + 4).Add(Region.State == REGION_STATE::Ended ? "\" fill=\"#ffffff\">" : "\">");
  }
  ReportWrite(Sink, Label);
  WriteBarLabel(Sink, Region);
  ReportWrite(Sink, "</text>\n");
}

// One row with a tick at each image's load, its name and time in the tick's tooltip; the legend
// names the ticks.
static VOID WriteImageTicks(CONST REPORT_SINK &Sink, CONST REPORT &Report, CONST SVG_LAYOUT &Layout, UINTN Row) {
  CONST UINT32 Top = Layout.RowsTop + static_cast<UINT32>(Row) * kRowHeight;
  if (Row % 2 == 1) {
    REPORT_TEXT Band;
    Band.Add("<rect x=\"0\" y=\"").AddDecimal(Top).Add("\" width=\"").AddDecimal(kSvgWidth);
    ReportWrite(Sink, Band.Add("\" height=\"").AddDecimal(kRowHeight).Add("\" fill=\"#f4f4f4\"/>\n"));
  }
  CONST UINTN Kind = static_cast<UINTN>(REPORT_KIND::ImageLoaded);
  for (UINTN Index = Report.KindFirst[Kind]; Index < Report.KindFirst[Kind] + Report.KindCount[Kind]; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    CONST UINT32 X = XOf(Layout, Region.StartUs);
    REPORT_TEXT Tick;
    Tick.Add("<line x1=\"").AddDecimal(X).Add("\" x2=\"").AddDecimal(X).Add("\" y1=\"").AddDecimal(Top + 2);
    AddColour(Tick.Add("\" y2=\"").AddDecimal(Top + kRowHeight - 2).Add("\" stroke=\""), kImageTickColour);
    ReportWrite(Sink, Tick.Add("\" stroke-width=\"2\"><title>"));
    WriteXml(Sink, Region.Record->Module);
    REPORT_TEXT Rest;
    Rest.Add(" loaded at ").AddMilliseconds(Region.StartUs).Add(" ms");
    if (Layout.SinceReset) {
      Rest.Add(" (").AddMilliseconds(Layout.FirstSinceResetUs + Region.StartUs).Add(" ms since reset)");
    }
    ReportWrite(Sink, Rest.Add("</title></line>\n"));
  }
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
  CONST UINTN Marks = Report.KindCount[static_cast<UINTN>(REPORT_KIND::Mark)];
  Head.AddDecimal(Marks).Add(Marks == 1 ? " region over " : " regions over ");
  Head.AddMilliseconds(Report.SpanUs).Add(" ms");
  if (Report.SinceReset) {
    Head.Add(", from ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms after reset");
  }
  ReportWrite(Sink, Head.Add("</text>\n"));
  WriteLegend(Sink, Report);
  WriteAxis(Sink, Layout);
  UINTN Row = 0;
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (Region.Kind != REPORT_KIND::ImageLoaded) {
      WriteBar(Sink, Region, Layout, Row++);
    } else if (Index + 1 == Report.Count || Report.Regions[Index + 1].Kind != REPORT_KIND::ImageLoaded) {
      WriteImageTicks(Sink, Report, Layout, Row++);
    }
  }
  ReportWrite(Sink, "</svg>\n");
}

// ---- boot.json

static constexpr UINT32 kTraceProcess = 1;

// Track names by the kind on them: "Marks", "Marks 2", ..., "Starts", "Connects".
static constexpr CONST CHAR8 *kTrackNames[kReportKinds] = {"Marks", "Images loaded", "Starts", "Connects"};

static VOID WriteTrackName(CONST REPORT_SINK &Sink, UINT32 Track, REPORT_KIND Kind, UINT32 OfKind) {
  REPORT_TEXT Event;
  Event.Add(",\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Track);
  Event.Add(",\"name\":\"thread_name\",\"args\":{\"name\":\"").Add(kTrackNames[static_cast<UINTN>(Kind)]);
  if (OfKind > 1) {
    Event.AddChar(' ').AddDecimal(OfKind);
  }
  Event.Add("\"}},\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Track);
  ReportWrite(Sink, Event.Add(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":").AddDecimal(Track).Add("}}"));
}

// Tracks are numbered in the order of their first region, so one pass in that order names them;
// the images' instants take the track after the last.
static VOID WriteTrackNames(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  UINT32 Named = 0;
  UINT32 OfKind = 0;
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (Index != 0 && Report.Regions[Index - 1].Kind != Region.Kind) {
      OfKind = 0;
    }
    if (Region.Track == Named + 1) {
      WriteTrackName(Sink, ++Named, Region.Kind, ++OfKind);
    }
  }
  if (Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageLoaded)] != 0) {
    WriteTrackName(Sink, Report.TrackCount + 1, REPORT_KIND::ImageLoaded, 1);
  }
}

VOID ReportRenderTrace(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  CONST UINT64 Instants = Report.KindCount[static_cast<UINTN>(REPORT_KIND::ImageLoaded)];
  CONST UINT64 Events = Report.Count - Report.LeftOut - Instants;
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
  WriteTrackNames(Report, Sink);

  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    if (Region.State == REGION_STATE::EndBeforeStart) {
      continue;
    }
    REPORT_TEXT Event;
    // An image's load is a point in time: an instant on the images' own track.
    if (Region.Kind == REPORT_KIND::ImageLoaded) {
      Event.Add(",\n{\"ph\":\"i\",\"s\":\"t\",\"pid\":").AddDecimal(kTraceProcess);
      Event.Add(",\"tid\":").AddDecimal(Report.TrackCount + 1);
      Event.Add(",\"name\":\"").AddJson(Region.Record->Module).Add("\",\"cat\":\"image\"");
      Event.Add(",\"ts\":").AddDecimal(Region.StartUs).Add(",\"args\":{\"module\":\"").AddJson(Region.Record->Module);
      Event.Add("\",\"handle\":\"").AddHex(Region.Record->Handle, 16).Add("\",\"kind\":\"image\"}}");
      ReportWrite(Sink, Event);
      continue;
    }
    Event.Add(",\n{\"ph\":\"X\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Region.Track);
    Event.Add(",\"name\":\"").AddJson(Region.Record->Token).Add("\",\"cat\":\"").AddJson(Region.Record->Module);
    Event.Add("\",\"ts\":").AddDecimal(Region.StartUs).Add(",\"dur\":").AddDecimal(Region.EndUs - Region.StartUs);
    Event.Add(",\"args\":{\"module\":\"").AddJson(Region.Record->Module).Add("\",\"handle\":\"");
    Event.AddHex(Region.Record->Handle, 16).Add("\",\"depth\":").AddDecimal(Region.Depth);
    Event.Add(",\"kind\":\"").Add(kKindNames[static_cast<UINTN>(Region.Kind)]);
    Event.Add(Region.State == REGION_STATE::Ended ? "\",\"ended\":true}}" : "\",\"ended\":false}}");
    ReportWrite(Sink, Event);
  }

  REPORT_TEXT Tail;
  Tail.Add("\n],\n\"displayTimeUnit\":\"ms\",\n\"otherData\":{\"regions\":").AddDecimal(Report.Count);
  Tail.Add(",\"events\":").AddDecimal(Events).Add(",\"instants\":").AddDecimal(Instants);
  Tail.Add(",\"neverEnded\":").AddDecimal(Report.NeverEnded);
  Tail.Add(",\"endsBeforeStartLeftOut\":").AddDecimal(Report.LeftOut);
  Tail.Add(",\"tracks\":").AddDecimal(Report.TrackCount).Add(",\"spanUs\":").AddDecimal(Report.SpanUs);
  Tail.Add(",\"counterHz\":").AddDecimal(Report.FrequencyHz);
  if (Report.SinceReset) {
    Tail.Add(",\"firstSinceResetUs\":").AddDecimal(Report.FirstSinceResetUs);
  }
  ReportWrite(Sink, Tail.Add("}}\n"));
}
