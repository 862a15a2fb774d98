/*
 * Writes one REPORT as a console table, a CSV file, an SVG timeline or Trace Event JSON, without
 * changing the report. The four render functions don't depend on each other and can run in any
 * order. Text is built in REPORT_TEXT lines of fixed capacity and goes to the sink piece by piece,
 * so the whole output never has to fit in memory, but a piece longer than the capacity loses its
 * end. For the timeline, LayoutOf works out the geometry once, and the axis and the bars take
 * their coordinates from it; ReportSvgSize runs the same layout without drawing. Times in the
 * report count from the first mark, and FirstSinceResetUs is added where a time since reset is
 * shown.
 */
#include "ReportRender.h"

// ---- The table

// Nesting deeper than this is not indented further; marks.csv keeps the true depth.
static constexpr UINT32 kTableIndentDepth = 8;

static UINTN Larger(UINTN Left, UINTN Right) { return Left > Right ? Left : Right; }

// Appends to Line and leaves the writing to the caller, so that several counts can go out in one
// write.
static VOID AddCountLine(REPORT_TEXT &Line, CONST CHAR8 *Name, UINT64 Value) {
  Line.Add(Name).Add(": ").AddDecimal(Value).AddChar('\n');
}

// Works in two passes over the regions: the first measures the widest module and token, the second
// prints rows padded to those widths.
VOID ReportRenderTable(CONST REPORT &Report, CONST CHAR8 *FrequencySource, CONST REPORT_SINK &Sink) {
  REPORT_TEXT Line;
  Line.Add("Boot timeline: ").AddDecimal(Report.Count).Add(Report.Count == 1 ? " region" : " regions");
  // AddMilliseconds serves here as a divide by 1000 with three decimals: 24000000 Hz becomes
  // 24000, printed as "24.000" MHz.
  Line.Add(", counter at ").AddMilliseconds(Report.FrequencyHz / 1000).Add(" MHz (").Add(FrequencySource).Add(")\n");
  ReportWrite(Sink, Line);

  CONST UINTN Indent = 2 * (Report.MaximumDepth < kTableIndentDepth ? Report.MaximumDepth : kTableIndentDepth);
  UINTN ModuleWidth = 6;  // "module"
  UINTN TokenWidth = 5;   // "token"
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    ModuleWidth = Larger(ModuleWidth, ReportStoredLength(Report.Regions[Index].Record->Module));
    TokenWidth = Larger(TokenWidth, ReportStoredLength(Report.Regions[Index].Record->Token));
  }
  // The widest name may belong to the deepest region, so the column holds both. This also keeps
  // the padding subtraction in the rows from wrapping below zero, as long as no region is deeper
  // than MaximumDepth. With MaximumDepth 3 and a longest name of 10 the column is 16 wide, and a
  // 4-character name at depth 1 is followed by 16 - 2 - 4 + 2 = 12 spaces.
  ModuleWidth += Indent;

  if (Report.Count != 0) {
    Line = {};
    // The headings match the widths used in the rows: 10 columns for the start, 13 for the
    // duration, then two spaces before the module and the token. Change both together.
    Line.Add("  start ms  duration ms  module").AddSpaces(ModuleWidth - 6).Add("  token").AddSpaces(TokenWidth - 5);
    ReportWrite(Sink, Line.Add(Report.SinceReset ? "  handle              since reset ms\n" : "  handle\n"));
  }
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    Line = {};
    Line.AppendRight(REPORT_TEXT().AddMilliseconds(Region.StartUs), 10);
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
    Line.AppendRight(Duration, 13);
    CONST UINTN Depth = 2 * (Region.Depth < kTableIndentDepth ? Region.Depth : kTableIndentDepth);
    Line.AddSpaces(2 + Depth).AddPrintable(Region.Record->Module);
    // Pads by the stored length, which equals the printed length because AddPrintable puts out one
    // character for one byte.
    Line.AddSpaces(ModuleWidth - Depth - ReportStoredLength(Region.Record->Module) + 2);
    Line.AddPrintable(Region.Record->Token).AddSpaces(TokenWidth - ReportStoredLength(Region.Record->Token) + 2);
    Line.AddHex(Region.Record->Handle, 16);
    if (Report.SinceReset) {
      Line.AppendRight(REPORT_TEXT().AddMilliseconds(Report.FirstSinceResetUs + Region.StartUs), 16);
    }
    ReportWrite(Sink, Line.AddChar('\n'));
  }
  Line = {};
  if (Report.SinceReset) {
    Line.Add("First mark at ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms since reset\n");
  } else if (Report.FirstSinceResetUs != 0) {
    // The same divide by 1000 turns microseconds into seconds: 12345678 us becomes 12345, printed
    // as "12.345" s.
    Line.Add("Times from the first mark: the counter read ").AddMilliseconds(Report.FirstSinceResetUs / 1000);
    Line.Add(" s there, later than a boot from reset reaches its marks\n");
  }
  // The line is empty when SinceReset is false and FirstSinceResetUs is 0; ReportWrite then leaves
  // the sink uncalled.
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
    // The space after the singular "region" makes up for the missing "s", so that the times stay
    // in one column.
    Line.AddDecimal(Module.Regions, 6).Add(Module.Regions == 1 ? " region " : " regions");
    ReportWrite(Sink, Line.AppendRight(REPORT_TEXT().AddMilliseconds(Module.TotalUs), 12).Add(" ms\n"));
  }

  Line = {};
  AddCountLine(Line, "Regions never ended", Report.NeverEnded);
  AddCountLine(Line, "Ends before their start", Report.EndsBeforeStart);
  ReportWrite(Sink, Line);
  Line = {};
  // A recorder that keeps no such counts gets a line saying so, since a printed 0 would claim that
  // nothing was lost.
  if (Report.Counts.Known) {
    AddCountLine(Line, "Unmatched ends", Report.Counts.UnmatchedEnds);
    Line.Add("Dropped marks: ").AddDecimal(Report.Counts.DroppedMarks);
    Line.Add(" (log capacity ").AddDecimal(Report.Counts.Capacity).Add(")\n");
    if (Report.Counts.Capacity != 0) {
      // Tenths of a percent, rounded down, so that a log one short of full never reads 100.0 %.
      CONST UINT64 Count = Report.Count < Report.Counts.Capacity ? Report.Count : Report.Counts.Capacity;
      // The count is limited to the capacity first, so the result is at most 1000. For 1023 of
      // 1024 records, 1023000 / 1024 gives 999, shown as 99.9 %.
      CONST UINT64 Permille = Count * 1000 / Report.Counts.Capacity;
      // Prints the unlimited count, so a report with more regions than the capacity still shows
      // its true number beside 100.0 %.
      Line.Add("Log filled: ").AddDecimal(Report.Count).Add(" of ").AddDecimal(Report.Counts.Capacity);
      Line.Add(" records (").AddDecimal(Permille / 10).AddChar('.').AddDecimal(Permille % 10).Add(" %)\n");
    }
  } else {
    Line.Add("Unmatched ends: not counted by this recorder\n");
    Line.Add("Dropped marks: not counted by this recorder\n");
  }
  ReportWrite(Sink, Line);
}

// ---- marks.csv

VOID ReportRenderCsv(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  ReportWrite(Sink, "start_us,duration_us,depth,module,token,handle\r\n");
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    REPORT_TEXT Row;
    Row.AddDecimal(Region.StartUs).AddChar(',');
    if (Region.State == REGION_STATE::Ended) {
      Row.AddDecimal(Region.DurationUs);
    }
    // This comma is written with or without a duration, so a row keeps its six fields and the
    // later columns don't move.
    Row.AddChar(',').AddDecimal(Region.Depth).AddChar(',');
    Row.AddCsv(Region.Record->Module).AddChar(',').AddCsv(Region.Record->Token).AddChar(',');
    ReportWrite(Sink, Row.AddHex(Region.Record->Handle, 16).Add("\r\n"));
  }
}

// ---- timeline.svg

static constexpr UINT32 kSvgWidth = 1200;
static constexpr UINT32 kSvgMargin = 12;
// The 1176 pixels over which the whole time span is spread, from x = 12 to x = 1188.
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
  // Module 0 gets hue 210, module 1 gets 347, and module 2 wraps round from 484 to 124.
  CONST UINT32 Hue = (210 + Module * 137) % 360;
  // Chroma is 60 % of 255 and Base 20 % of 255, which together give the stated saturation and
  // lightness; the channels run from 51 to 204.
  CONST UINT32 Chroma = 153;
  CONST UINT32 Base = 51;
  // The middle channel climbs and falls in a triangle over 120 degrees. The comparison takes the
  // distance from 60 without going negative in unsigned arithmetic. Hue 210 leaves 90, a distance
  // of 30, so Rising is 153 * 30 / 60 = 76; in sector 3 the colour becomes 51, 127, 204, or
  // #337fcc.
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
  // Shift runs from 24 down to 4 and is used less 4, so the unsigned counter can end at 0 after
  // six digits.
  for (UINTN Shift = 24; Shift != 0; Shift -= 4) {
    Text.AddChar("0123456789abcdef"[(Colour >> (Shift - 4)) & 0xF]);
  }
  return Text;
}

// The text gets a buffer of its own because one character can grow to six when escaped ("&quot;"),
// which could otherwise push the markup around it past the capacity.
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

// Counts characters as displayed, so "&amp;" is one, and must follow WriteBarLabel's wording. The
// 4 is " (" and ") ", the 3 is " ms", and 9 and 16 are the lengths of "not ended" and "end before
// start". "Load (Disk) 12.345 ms" gives 4 + 4 + 4 + 6 + 3 = 21.
static UINT32 BarLabelCharacters(CONST REPORT_REGION &Region) {
  UINTN Characters = ReportStoredLength(Region.Record->Token) + ReportStoredLength(Region.Record->Module) + 4;
  Characters += Region.State == REGION_STATE::Ended        ? REPORT_TEXT().AddMilliseconds(Region.DurationUs).Length + 3
                : Region.State == REGION_STATE::NeverEnded ? 9
                                                           : 16;
  return static_cast<UINT32>(Characters);
}

// The width covers 16 pixels for the swatch and its gap, the text with " (" and ")" around the
// count, and 20 pixels before the next item. An 8-character name with 5 regions takes 16 + 7 * 12
// + 20 = 120 pixels.
static UINTN LegendItemWidth(CONST REPORT_MODULE &Module) {
  return 16 +
         kCharacterWidth * (ReportStoredLength(*Module.Name) + REPORT_TEXT().AddDecimal(Module.Regions).Length + 3) +
         20;
}

// Legend rows needed, laying the items left to right and wrapping at the chart's width.
static UINT32 LegendRows(CONST REPORT &Report) {
  UINT32 Rows = Report.ModuleCount != 0 ? 1 : 0;
  UINTN X = 0;
  for (UINTN Index = 0; Index < Report.ModuleCount; Index++) {
    CONST UINTN Width = LegendItemWidth(Report.Modules[Index]);
    // The test for X keeps an item wider than the chart on the current empty row; without it such
    // an item would leave a blank row before it.
    if (X != 0 && X + Width > kChartWidth) {
      Rows++;
      X = 0;
    }
    X += Width;
  }
  return Rows;
}

// Vertical fields are pixels from the top of the picture and grow in the order AxisTop, RowsTop,
// RowsBottom, Height. The rest is the time scale that XOf uses and the offset shown in the bars'
// tooltips.
struct SVG_LAYOUT {
  UINT32 AxisTop;  // the axis line; its labels sit above it
  UINT32 RowsTop;
  UINT32 RowsBottom;
  UINT32 Height;
  UINT64 SpanUs;  // never 0
  UINT32 Shift;   // both sides of a pixel computation are shifted down this far to stay in 64 bits
  BOOLEAN SinceReset;
  UINT64 FirstSinceResetUs;
};

// With one legend row and 10 regions, AxisTop is 40 + 18 + 22 = 80, RowsTop 84, RowsBottom 244 and
// Height 260.
static SVG_LAYOUT LayoutOf(CONST REPORT &Report) {
  SVG_LAYOUT Layout = {};
  Layout.AxisTop = kLegendTop + LegendRows(Report) * kLegendRowHeight + 22;
  Layout.RowsTop = Layout.AxisTop + 4;
  Layout.RowsBottom = Layout.RowsTop + static_cast<UINT32>(Report.Count) * kRowHeight;
  // WriteAxis recognises the second axis by more than 16 pixels below the rows, so the smaller
  // value must not exceed 16 and the larger one must.
  Layout.Height = Layout.RowsBottom + (Report.Count >= kRowsForBottomAxis ? 36 : 16);
  // XOf divides by the span, so an empty report or one of zero length gets 1.
  Layout.SpanUs = Report.SpanUs != 0 ? Report.SpanUs : 1;
  Layout.SinceReset = Report.SinceReset;
  Layout.FirstSinceResetUs = Report.FirstSinceResetUs;
  // Stops at 2^40 us or less, about 12.7 days, so that multiplying by the chart width stays far
  // below 64 bits. A shifted span is still at least 2^39, so the divisor can't become 0.
  while ((Layout.SpanUs >> Layout.Shift) > (1ULL << 40)) {
    Layout.Shift++;
  }
  return Layout;
}

// Times past the span land on the right edge, so the result stays within 12 to 1188. With a span
// of 2000000 us, 500000 us gives 12 + 500000 * 1176 / 2000000 = 306.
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
      // The factors are tried in rising order, so the first that fits is the smallest: for 34000
      // us, steps of 1000 and 2000 are too fine and 5000 is taken. The second condition ends the
      // search before the products could overflow 64 bits.
      if (Factor * Decade * 10 >= SpanUs || Decade > ~0ULL / 100) {
        return Factor * Decade;
      }
    }
  }
}

static VOID WriteAxisLabels(CONST REPORT_SINK &Sink, CONST SVG_LAYOUT &Layout, UINT32 Baseline) {
  // WriteAxis derives its step from the same span, which keeps the labels on the grid lines.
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
    // Leaves before the increment would pass the span, where a span near the 64-bit limit would
    // wrap Tick and never end the loop. TickStep's result never exceeds the span, so the
    // subtraction is in range.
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

// Wraps by the same rule as LegendRows, which reserved the height. If the two differ, the legend
// runs into the axis or leaves a gap.
static VOID WriteLegend(CONST REPORT_SINK &Sink, CONST REPORT &Report) {
  UINTN X = 0;
  UINT32 Y = kLegendTop;
  for (UINTN Index = 0; Index < Report.ModuleCount; Index++) {
    CONST REPORT_MODULE &Module = Report.Modules[Index];
    CONST UINTN Width = LegendItemWidth(Module);
    if (X != 0 && X + Width > kChartWidth) {
      X = 0;
      Y += kLegendRowHeight;
    }
    REPORT_TEXT Item;
    Item.Add("<rect x=\"").AddDecimal(kSvgMargin + X).Add("\" y=\"").AddDecimal(Y).Add("\" width=\"12\" height=\"12\"");
    // The colour follows the position in Report.Modules, while WriteBar uses Region.Module; the
    // legend matches the bars when both number the modules alike.
    AddColour(Item.Add(" fill=\""), ModuleColour(static_cast<UINT32>(Index))).Add("\"/>");
    Item.Add("<text x=\"").AddDecimal(kSvgMargin + X + 16).Add("\" y=\"").AddDecimal(Y + 10).Add("\">");
    ReportWrite(Sink, Item);
    WriteXml(Sink, *Module.Name);
    ReportWrite(Sink, REPORT_TEXT().Add(" (").AddDecimal(Module.Regions).Add(")</text>\n"));
    X += Width;
  }
}

// Writes the row's stripe, the bar with its tooltip, and the visible label, in that order, because
// SVG paints later elements over earlier ones.
static VOID WriteBar(CONST REPORT_SINK &Sink, CONST REPORT_REGION &Region, CONST SVG_LAYOUT &Layout, UINTN Row) {
  CONST UINT32 Top = Layout.RowsTop + static_cast<UINT32>(Row) * kRowHeight;
  CONST UINT32 Left = XOf(Layout, Region.StartUs);
  // An end before the start leaves Right at Left, which turns into a mark one pixel wide below.
  UINT32 Right = Left;
  if (Region.State == REGION_STATE::Ended) {
    Right = XOf(Layout, Region.StartUs + Region.DurationUs);
  } else if (Region.State == REGION_STATE::NeverEnded) {
    Right = kSvgMargin + kChartWidth;
  }
  // One pixel is the minimum so that short regions stay visible: over a span of 10 s a pixel
  // stands for about 8.5 ms.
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
      AddColour(Bar.Add(" fill=\""), ModuleColour(Region.Module)).Add("\"");
      break;
    case REGION_STATE::NeverEnded:
      AddColour(Bar.Add(" fill=\""), ModuleColour(Region.Module)).Add("\" fill-opacity=\"0.35\"");
      AddColour(Bar.Add(" stroke=\""), ModuleColour(Region.Module)).Add("\" stroke-dasharray=\"4 2\"");
      break;
    case REGION_STATE::EndBeforeStart:
      Bar.Add(" fill=\"#d00000\"");
      break;
  }
  // The rect stays open here to hold the title, which browsers show as a tooltip, and is closed
  // after the start time.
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
  // For a bar at 1000, 50 wide, with a 147-pixel label, 1000 + 50 + 4 + 147 = 1201 passes the edge
  // at 1188. As 1000 is at least 12 + 4 + 147, the label goes before the bar and ends at 996.
  if (Left + Width + 4 + LabelWidth <= kSvgMargin + kChartWidth) {
    Label.AddDecimal(Left + Width + 4).Add("\">");
  } else if (Left >= kSvgMargin + 4 + LabelWidth) {
    Label.AddDecimal(Left - 4).Add("\" text-anchor=\"end\">");
  } else {
    // White is kept for ended regions with their solid fill; on a faint bar or a one-pixel mark
    // the label keeps the default black.
    Label.AddDecimal(Left + 4).Add(Region.State == REGION_STATE::Ended ? "\" fill=\"#ffffff\">" : "\">");
  }
  ReportWrite(Sink, Label);
  WriteBarLabel(Sink, Region);
  ReportWrite(Sink, "</text>\n");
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
  Head.AddDecimal(Report.Count).Add(Report.Count == 1 ? " region over " : " regions over ");
  // Takes the report's own span, as the layout's is raised to 1 when it is 0; such a report reads
  // "0.000 ms".
  Head.AddMilliseconds(Report.SpanUs).Add(" ms");
  if (Report.SinceReset) {
    Head.Add(", the first at ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms since reset");
  }
  ReportWrite(Sink, Head.Add("</text>\n"));
  WriteLegend(Sink, Report);
  // The grid must come before the bars, or its lines would cross them.
  WriteAxis(Sink, Layout);
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    WriteBar(Sink, Report.Regions[Index], Layout, Index);
  }
  ReportWrite(Sink, "</svg>\n");
}

// ---- boot.json

static constexpr UINT32 kTraceProcess = 1;

// Tracks are numbered from 1, as tid 0 carries the process metadata. The sort index makes viewers
// list them in track order.
static VOID WriteTrackNames(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  for (UINT32 Track = 1; Track <= Report.TrackCount; Track++) {
    REPORT_TEXT Event;
    Event.Add(",\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Track);
    Event.Add(",\"name\":\"thread_name\",\"args\":{\"name\":\"Track ").AddDecimal(Track).Add("\"}}");
    Event.Add(",\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Track);
    Event.Add(",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":").AddDecimal(Track).Add("}}");
    ReportWrite(Sink, Event);
  }
}

VOID ReportRenderTrace(CONST REPORT &Report, CONST REPORT_SINK &Sink) {
  // Agrees with the number of "X" events as long as EndsBeforeStart counts exactly the regions the
  // loop below skips.
  CONST UINT64 Events = Report.Count - Report.EndsBeforeStart;
  REPORT_TEXT Head;
  Head.Add("{\"traceEvents\":[\n{\"ph\":\"M\",\"pid\":").AddDecimal(kTraceProcess);
  Head.Add(",\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"Boot\"}},\n{\"ph\":\"M\",\"pid\":");
  Head.AddDecimal(kTraceProcess).Add(",\"tid\":0,\"name\":\"process_labels\",\"args\":{\"labels\":\"");
  Head.AddDecimal(Report.Count).Add(Report.Count == 1 ? " region, " : " regions, ");
  Head.AddDecimal(Report.NeverEnded).Add(" never ended, ").AddDecimal(Report.EndsBeforeStart);
  Head.Add(" with an end before the start left out");
  if (Report.SinceReset) {
    Head.Add(", the first at ").AddMilliseconds(Report.FirstSinceResetUs).Add(" ms since reset");
  }
  // No comma follows, because JSON allows none before the closing bracket; later events bring
  // their own in front. The array is therefore valid with no tracks or regions at all.
  ReportWrite(Sink, Head.Add("\"}}"));
  WriteTrackNames(Report, Sink);

  for (UINTN Index = 0; Index < Report.Count; Index++) {
    CONST REPORT_REGION &Region = Report.Regions[Index];
    // A duration can't be negative, and skipping here also keeps the unsigned EndUs - StartUs
    // below from wrapping.
    if (Region.State == REGION_STATE::EndBeforeStart) {
      continue;
    }
    REPORT_TEXT Event;
    Event.Add(",\n{\"ph\":\"X\",\"pid\":").AddDecimal(kTraceProcess).Add(",\"tid\":").AddDecimal(Region.Track);
    Event.Add(",\"name\":\"").AddJson(Region.Record->Token).Add("\",\"cat\":\"").AddJson(Region.Record->Module);
    // Uses EndUs and not DurationUs, so that a region never ended still gets a length to draw; the
    // "ended" argument tells it from a measured one.
    Event.Add("\",\"ts\":").AddDecimal(Region.StartUs).Add(",\"dur\":").AddDecimal(Region.EndUs - Region.StartUs);
    Event.Add(",\"args\":{\"module\":\"").AddJson(Region.Record->Module).Add("\",\"handle\":\"");
    // The handle is a string because JSON has no hexadecimal numbers, and many readers hold
    // numbers as doubles, which are exact only up to 2^53.
    Event.AddHex(Region.Record->Handle, 16).Add("\",\"depth\":").AddDecimal(Region.Depth);
    Event.Add(Region.State == REGION_STATE::Ended ? ",\"ended\":true}}" : ",\"ended\":false}}");
    ReportWrite(Sink, Event);
  }

  REPORT_TEXT Tail;
  Tail.Add("\n],\n\"displayTimeUnit\":\"ms\",\n\"otherData\":{\"regions\":").AddDecimal(Report.Count);
  Tail.Add(",\"events\":").AddDecimal(Events).Add(",\"neverEnded\":").AddDecimal(Report.NeverEnded);
  Tail.Add(",\"endsBeforeStartLeftOut\":").AddDecimal(Report.EndsBeforeStart);
  Tail.Add(",\"tracks\":").AddDecimal(Report.TrackCount).Add(",\"spanUs\":").AddDecimal(Report.SpanUs);
  Tail.Add(",\"counterHz\":").AddDecimal(Report.FrequencyHz);
  // The key is left out when the time since reset isn't known, so a reader must not expect it.
  if (Report.SinceReset) {
    Tail.Add(",\"firstSinceResetUs\":").AddDecimal(Report.FirstSinceResetUs);
  }
  ReportWrite(Sink, Tail.Add("}}\n"));
}
