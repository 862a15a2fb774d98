/*
 * Turns sampling results into a section of the console table, folded stacks and a flame graph in
 * SVG, all written through a REPORT_SINK. The table section works from a REPORT_SAMPLING whose
 * Ranking already orders the images by samples, so it walks that order and stops at the first
 * image without samples. The other two get their stacks from the ForEach callback of
 * REPORT_STACKS, whose Context carries the sink or a FLAME_STATE. The flame graph walks the stacks
 * twice, first for the total that scales the picture and then to draw, keeping a frame open while
 * successive stacks share it.
 */
#include "ReportSampleRender.h"

// ---- The table's section

// Tenths of a percent, rounded down: "40.0 %".
static REPORT_TEXT ShareOf(UINT64 Part, UINT64 Whole) {
  REPORT_TEXT Share;
  // Part * 1000 is used while it fits 64 bits: 2 of 3 gives 666, shown as "66.6 %". Beyond that
  // Whole is scaled down instead, and the + 1 keeps the divisor from being zero and the result
  // from being rounded up. A zero Whole gives "0.0 %".
  CONST UINT64 Permille = Whole != 0 ? (Part <= ~0ULL / 1000 ? Part * 1000 / Whole : Part / (Whole / 1000 + 1)) : 0;
  return Share.AddDecimal(Permille / 10).AddChar('.').AddDecimal(Permille % 10).Add(" %");
}

static VOID WriteImageRow(CONST REPORT_SAMPLING &Sampling, CONST REPORT_TEXT &Name, UINTN NameWidth, UINT64 Samples,
                          CONST REPORT_SINK &Sink) {
  REPORT_TEXT Line;
  Line.AddSpaces(2).Append(Name).AddSpaces(Name.Length < NameWidth ? NameWidth - Name.Length : 0);
  // The column widths 9, 9 and 12 are those of the heading WriteTopImages writes, so the two
  // change together.
  Line.AddDecimal(Samples, 9).AppendRight(ShareOf(Samples, Sampling.SampleCount), 9);
  ReportWrite(
      Sink,
      Line.AppendRight(REPORT_TEXT().AddMilliseconds(ReportSampledMicroseconds(Sampling, Samples)), 12).AddChar('\n'));
}

static VOID WriteTopImages(CONST REPORT_SAMPLING &Sampling, CONST REPORT_SINK &Sink) {
  CONST UINTN Shown = Sampling.ImageCount < kReportSampledTopImages ? Sampling.ImageCount : kReportSampledTopImages;
  UINTN NameWidth = 19;  // "outside any image" and two spaces
  for (UINTN Rank = 0; Rank < Shown; Rank++) {
    REPORT_TEXT Name;
    ReportAddImageName(Name, *Sampling.Images[Sampling.Ranking[Rank]].Image);
    NameWidth = Name.Length + 2 > NameWidth ? Name.Length + 2 : NameWidth;
  }
  REPORT_TEXT Line;
  // Rows are two spaces and the name column, and "  image" takes 7 characters of that, hence
  // NameWidth - 5: at the least width of 19, 7 + 14 = 2 + 19.
  Line.Add("  image").AddSpaces(NameWidth - 5);
  ReportWrite(Sink, Line.Add("  samples    share          ms\n"));
  UINT64 Rest = 0;
  UINTN RestImages = 0;
  for (UINTN Rank = 0; Rank < Sampling.ImageCount; Rank++) {
    CONST REPORT_SAMPLED_IMAGE &Image = Sampling.Images[Sampling.Ranking[Rank]];
    if (Image.Samples == 0) {
      break;  // ranked by samples: the images that follow have none either
    }
    if (Rank >= Shown) {
      // Images past the shown ones are summed into one row, so the table still accounts for their
      // samples; images without samples are not counted in it.
      Rest += Image.Samples;
      RestImages++;
      continue;
    }
    REPORT_TEXT Name;
    ReportAddImageName(Name, *Image.Image);
    WriteImageRow(Sampling, Name, NameWidth, Image.Samples, Sink);
  }
  if (RestImages != 0) {
    WriteImageRow(Sampling,
                  REPORT_TEXT().AddDecimal(RestImages).Add(RestImages == 1 ? " other image" : " other images"),
                  NameWidth, Rest, Sink);
  }
  WriteImageRow(Sampling, REPORT_TEXT().Add("outside any image"), NameWidth, Sampling.Outside, Sink);
}

static VOID WriteHotOffsets(CONST REPORT_SAMPLING &Sampling, CONST REPORT_SINK &Sink) {
  if (Sampling.ImageCount == 0 || Sampling.Images[Sampling.Ranking[0]].HotCount == 0) {
    return;  // counts alone, as the table for the OS keeps them
  }
  ReportWrite(Sink, "Hottest offsets of the top five, with their samples\n");
  for (UINTN Rank = 0; Rank < Sampling.ImageCount && Rank < kReportSampledHotImages; Rank++) {
    CONST REPORT_SAMPLED_IMAGE &Image = Sampling.Images[Sampling.Ranking[Rank]];
    if (Image.Samples == 0) {
      break;
    }
    REPORT_TEXT Line;
    Line.AddSpaces(2);
    ReportAddImageName(Line, *Image.Image);
    Line.Add(":");
    for (UINTN Hot = 0; Hot < Image.HotCount; Hot++) {
      REPORT_TEXT Offset;
      ReportAddImageOffset(Offset, *Image.Image, Image.Hot[Hot].Offset);
      Line.Add(Hot == 0 ? " " : ", ").Append(Offset).AddChar(' ').AddDecimal(Image.Hot[Hot].Samples);
    }
    ReportWrite(Sink, Line.AddChar('\n'));
  }
}

// The starts and connects with the most samples of their own, that is not in a start or connect
// made inside them: a connect's own time, which no record of the boot can give.
static VOID WriteTopRegions(CONST REPORT_SAMPLING &Sampling, CONST REPORT_SINK &Sink) {
  CONST REPORT &Report = *Sampling.Report;
  REPORT_TEXT Line;
  Line.Add("Starts and connects by their own samples (between dispatches: ").AddDecimal(Sampling.Between);
  Line.Add(" samples, ").AddMilliseconds(ReportSampledMicroseconds(Sampling, Sampling.Between)).Add(" ms)\n");
  ReportWrite(Sink, Line);
  ReportWrite(Sink, "  samples          ms  region\n");
  // A selection of the few largest, each pass taking the largest below the last one taken: the
  // regions are the log's thousands at most, and the report needs no storage for a sort.
  UINT64 Below = ~0ULL;
  UINTN BelowIndex = 0;
  for (UINTN Shown = 0; Shown < kReportSampledTopRegions; Shown++) {
    UINTN Best = Report.Count;
    for (UINTN Index = 0; Index < Report.Count; Index++) {
      CONST UINT64 Samples = Sampling.RegionSamples[Index];
      // The order is samples descending, then index ascending, so equal counts are neither skipped
      // nor repeated. With counts 5, 9, 9, 0 the passes take index 1, then 2 (equal to Below, but
      // after BelowIndex), then 0; the region without samples is passed over and the fourth pass
      // ends the list.
      CONST BOOLEAN After = Samples < Below || (Samples == Below && Index > BelowIndex);
      if (Samples != 0 && After && (Best == Report.Count || Samples > Sampling.RegionSamples[Best])) {
        Best = Index;
      }
    }
    if (Best == Report.Count) {
      break;
    }
    Below = Sampling.RegionSamples[Best];
    BelowIndex = Best;
    CONST REPORT_REGION &Region = Report.Regions[Best];
    Line = {};
    Line.AddDecimal(Below, 9).AppendRight(REPORT_TEXT().AddMilliseconds(ReportSampledMicroseconds(Sampling, Below)),
                                          12);
    Line.Add(Region.Kind == REPORT_KIND::ControllerConnected ? "  connect " : "  start ");
    ReportWrite(Sink, Line.AddPrintable(Region.Record->Module).AddChar('\n'));
  }
}

VOID ReportRenderSampled(CONST REPORT_SAMPLING &Sampling, CONST REPORT_SINK &Sink) {
  CONST ZELMO_SAMPLER_STATISTICS &Statistics = Sampling.Statistics;
  REPORT_TEXT Line;
  Line.Add("Where the time went, sampled: ");
  CONST BOOLEAN Sampled =
      Statistics.Source == ZELMO_SAMPLER_SOURCE_HPET || Statistics.Source == ZELMO_SAMPLER_SOURCE_8254;
  if (!Sampled && Sampling.SampleCount == 0) {
    // Nothing was programmed: why, and the rate the build asked for.
    Line.Add("not sampled, ").Add(ReportSamplerSourceName(Statistics.Source));
    ReportWrite(Sink, Line.Add(" (rate ").AddDecimal(Statistics.RateHz).Add(" Hz)\n"));
    return;
  }
  Line.AddDecimal(Sampling.SampleCount).Add(Sampling.SampleCount == 1 ? " sample" : " samples");
  Line.Add(", ").AddMilliseconds(ReportSampledMicroseconds(Sampling, Sampling.SampleCount)).Add(" ms, from ");
  Line.Add(ReportSamplerSourceName(Statistics.Source)).Add(" at ").AddDecimal(Statistics.RateHz).Add(" Hz");
  if (Statistics.Vector != 0) {
    Line.Add(", vector ").AddHex(Statistics.Vector, 2);
  }
  ReportWrite(Sink, Line.AddChar('\n'));
  if (Sampling.SampleCount != 0) {
    WriteTopImages(Sampling, Sink);
    WriteHotOffsets(Sampling, Sink);
  }
  Line = {};
  Line.Add("Samples lost with the buffer full: ").AddDecimal(Statistics.Dropped);
  Line.Add(" (buffer of ").AddDecimal(Statistics.Capacity).Add(")\n");
  Line.Add("Periods late: ").AddDecimal(Statistics.Late).AddChar('\n');
  Line.Add("Outside any image: ").AddDecimal(Sampling.Outside).AddChar('\n');
  // Each delivery runs the handler, kept or not; what one costs in instructions is the bench's to
  // measure (Tests/Bench/REPORT.md), not the firmware's.
  Line.Add("Cost: ").AddDecimal(Sampling.SampleCount + Statistics.Dropped + Statistics.Doubled);
  // Second deliveries are part of the total: 1000 samples kept, 20 lost and 3 doubled give 1023
  // interrupts taken. Late periods are not added.
  Line.Add(" interrupts taken, ").AddDecimal(Statistics.Doubled).Add(" of them second deliveries not kept\n");
  ReportWrite(Sink, Line);
  if (Sampling.SampleCount != 0 && Sampling.RegionSamples != NULL) {
    WriteTopRegions(Sampling, Sink);
  }
}

// ---- samples.folded

static VOID WriteFoldedStack(VOID *Context, CONST REPORT_STACK &Stack) {
  // ReportRenderFolded passes its sink as Context. Each stack makes one line: frames a, b and c
  // with 12 samples give "a;b;c 12".
  CONST REPORT_SINK &Sink = *static_cast<CONST REPORT_SINK *>(Context);
  REPORT_TEXT Line;
  for (UINTN Level = 0; Level < Stack.Depth; Level++) {
    Line.Add(Level == 0 ? "" : ";").Append(Stack.Frames[Level]);
  }
  ReportWrite(Sink, Line.AddChar(' ').AddDecimal(Stack.Samples).AddChar('\n'));
}

VOID ReportRenderFolded(CONST REPORT_STACKS &Stacks, CONST REPORT_SINK &Sink) {
  Stacks.ForEach(Stacks.Source, WriteFoldedStack, const_cast<REPORT_SINK *>(&Sink));
}

// ---- flame.svg

static constexpr UINT32 kFlameWidth = 1200;
static constexpr UINT32 kFlameMargin = 10;
static constexpr UINT32 kFlameChartWidth = kFlameWidth - 2 * kFlameMargin;
static constexpr UINT32 kFlameFrameHeight = 18;
// Leaves room for the title and the legend, whose baselines are at 20 and 36.
static constexpr UINT32 kFlameTop = 44;
static constexpr UINT32 kFlameLevels = kReportStackDepth + 1;  // the root and the stack's frames
static constexpr UINT32 kFlameHeight = kFlameTop + kFlameLevels * kFlameFrameHeight + kFlameMargin;
static constexpr UINT32 kFlameCharacterWidth = 7;  // of the 11-pixel monospace font, rounded up

REPORT_FLAME_SIZE ReportFlameSize(VOID) { return {kFlameWidth, kFlameHeight}; }

// The drawing state carried from one DrawStack call to the next. Frames[0] to Frames[Open - 1] are
// the path still open, and From holds for each the value of Done when it was opened, which becomes
// the left edge of its box.
struct FLAME_STATE {
  CONST REPORT_SINK *Sink;
  UINT64 Total;
  UINT64 SampleNs;
  UINT64 Done;  // samples of the stacks drawn so far
  UINTN Open;   // frames of the last stack, whose boxes are not drawn yet
  REPORT_TEXT Frames[kReportStackDepth];
  UINT64 From[kReportStackDepth];
};

// Maps a position counted in samples to a pixel column, rounding down: of 1000 samples, 250 falls
// at 10 + 295 = 305 and 1000 at 1190, the right margin.
static UINT32 FlameX(CONST FLAME_STATE &State, UINT64 Samples) {
  // Samples of a stack never pass the total, and neither product can overflow with both below
  // 2^53: the readers take no more samples than that.
  return kFlameMargin + static_cast<UINT32>(Samples / State.Total * kFlameChartWidth +
                                            Samples % State.Total * kFlameChartWidth / State.Total);
}

// The flame-graph palette: warm, each name's colour its own and the same in every picture.
static REPORT_TEXT &AddFlameColour(REPORT_TEXT &Text, CONST REPORT_TEXT &Name) {
  UINT32 Hash = 2166136261u;
  for (UINTN Index = 0; Index < Name.Length; Index++) {
    Hash = (Hash ^ static_cast<UINT8>(Name.Text[Index])) * 16777619u;
  }
  // Three parts of the hash pick red in 205 to 254, green in 90 to 229 and blue in 40 to 89; a
  // hash of 0 would give #cd5a28.
  CONST UINT32 Colour = (205 + Hash % 50) << 16 | (90 + (Hash >> 8) % 140) << 8 | (40 + (Hash >> 16) % 50);
  Text.AddChar('#');
  for (UINTN Shift = 24; Shift != 0; Shift -= 4) {
    Text.AddChar("0123456789abcdef"[(Colour >> (Shift - 4)) & 0xF]);
  }
  return Text;
}

static VOID WriteFrame(CONST FLAME_STATE &State, UINTN Level, CONST REPORT_TEXT &Name, UINT64 From, UINT64 To) {
  CONST REPORT_SINK &Sink = *State.Sink;
  CONST UINT32 Left = FlameX(State, From);
  // The width is the difference of two rounded edges, not a rounded width, so a box ends exactly
  // where its neighbour starts and rounding leaves no gaps.
  CONST UINT32 Width = FlameX(State, To) - Left;
  if (Width == 0) {
    return;  // narrower than a pixel: its samples are in the frame below
  }
  // SVG's y grows downward, so the root, at Level 0, takes the lowest row and the deepest level
  // the row at kFlameTop.
  CONST UINT32 Top = kFlameTop + (kFlameLevels - 1 - static_cast<UINT32>(Level)) * kFlameFrameHeight;
  CONST UINT64 Samples = To - From;
  REPORT_TEXT Title;
  Title.Add("<g><title>").AddXml(Name).Add(": ").AddDecimal(Samples).Add(Samples == 1 ? " sample, " : " samples, ");
  Title.Append(ShareOf(Samples, State.Total));
  if (State.SampleNs != 0) {
    Title.Add(", ").AddMilliseconds(Samples <= ~0ULL / State.SampleNs ? Samples * State.SampleNs / 1000 : ~0ULL / 1000);
    Title.Add(" ms");
  }
  ReportWrite(Sink, Title.Add("</title>"));
  REPORT_TEXT Box;
  Box.Add("<rect x=\"").AddDecimal(Left).Add("\" y=\"").AddDecimal(Top).Add("\" width=\"").AddDecimal(Width);
  Box.Add("\" height=\"").AddDecimal(kFlameFrameHeight - 1).Add("\" fill=\"");
  ReportWrite(Sink, AddFlameColour(Box, Name).Add("\"/>"));
  // A label only where three characters fit, cut with ".." where the whole name does not.
  CONST UINTN Fits = Width > 6 ? (Width - 6) / kFlameCharacterWidth : 0;
  // Six pixels are kept free, three of them on the left. A box 100 wide has Fits = 94 / 7 = 13, so
  // a name of 20 characters shows its first 11 and "..". The minimum of 3 also keeps Fits - 2
  // above zero.
  if (Fits >= 3) {
    REPORT_TEXT Shown;
    for (UINTN Index = 0; Index < Name.Length && Index < (Name.Length <= Fits ? Fits : Fits - 2); Index++) {
      Shown.AddChar(Name.Text[Index]);
    }
    if (Name.Length > Fits) {
      Shown.Add("..");
    }
    REPORT_TEXT Label;
    Label.Add("<text x=\"").AddDecimal(Left + 3).Add("\" y=\"").AddDecimal(Top + kFlameFrameHeight - 5).Add("\">");
    // Escaping comes after the cut, since cutting escaped text could split an entity and leave the
    // XML malformed.
    ReportWrite(Sink, Label.AddXml(Shown).Add("</text>"));
  }
  ReportWrite(Sink, "</g>\n");
}

static BOOLEAN SameFrame(CONST REPORT_TEXT &Left, CONST REPORT_TEXT &Right) {
  if (Left.Length != Right.Length) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Left.Length; Index++) {
    if (Left.Text[Index] != Right.Text[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The open frames from Level up are drawn, deepest first, ending where the stacks so far end.
static VOID CloseFrames(FLAME_STATE &State, UINTN Level) {
  while (State.Open > Level) {
    // Decremented first, so Open is the index of the frame being closed; its level is one higher
    // because level 0 is the root, which is not in Frames.
    State.Open--;
    WriteFrame(State, State.Open + 1, State.Frames[State.Open], State.From[State.Open], State.Done);
  }
}

static VOID DrawStack(VOID *Context, CONST REPORT_STACK &Stack) {
  FLAME_STATE &State = *static_cast<FLAME_STATE *>(Context);
  // Frames past kReportStackDepth are dropped, since the arrays in State and the rows of the
  // picture end there; the samples still count in the frames kept.
  CONST UINTN Depth = Stack.Depth < kReportStackDepth ? Stack.Depth : kReportStackDepth;
  UINTN Shared = 0;
  // The shared prefix stays open, so a run of stacks under one frame becomes one box. For A;B with
  // 3 samples, then A;C with 2, the second call keeps A, draws B from 0 to 3 and opens C at 3; the
  // final close draws C from 3 to 5 and A from 0 to 5. Stacks with a common prefix that do not
  // follow one another get separate boxes, so the order of ForEach matters.
  while (Shared < State.Open && Shared < Depth && SameFrame(State.Frames[Shared], Stack.Frames[Shared])) {
    Shared++;
  }
  CloseFrames(State, Shared);
  for (; State.Open < Depth; State.Open++) {
    State.Frames[State.Open] = Stack.Frames[State.Open];
    State.From[State.Open] = State.Done;
  }
  // Comes last: the frames closed above end, and those opened start, at the count before this
  // stack.
  State.Done += Stack.Samples;
}

static VOID CountStack(VOID *Context, CONST REPORT_STACK &Stack) { *static_cast<UINT64 *>(Context) += Stack.Samples; }

VOID ReportRenderFlame(CONST REPORT_STACKS &Stacks, CONST REPORT_SINK &Sink) {
  UINT64 Total = 0;
  // The total is needed before the first box, so the stacks are walked twice; both walks must give
  // the same samples, or the boxes would fall short of the chart's edge or run past it.
  Stacks.ForEach(Stacks.Source, CountStack, &Total);
  REPORT_TEXT Head;
  Head.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
  Head.AddDecimal(kFlameWidth).Add("\" height=\"").AddDecimal(kFlameHeight).Add("\" viewBox=\"0 0 ");
  Head.AddDecimal(kFlameWidth).AddChar(' ').AddDecimal(kFlameHeight);
  Head.Add("\" font-family=\"monospace\" font-size=\"11\">\n");
  Head.Add("<rect width=\"100%\" height=\"100%\" fill=\"#fdfaf3\"/>\n");
  ReportWrite(Sink, Head);
  REPORT_TEXT Title;
  Title.Add("<text x=\"").AddDecimal(kFlameMargin).Add("\" y=\"20\" font-size=\"14\">Where the time went, sampled: ");
  Title.AddDecimal(Total).Add(Total == 1 ? " sample" : " samples");
  if (Stacks.SampleNs != 0 && Total <= ~0ULL / Stacks.SampleNs) {
    Title.Add(", ").AddMilliseconds(Total * Stacks.SampleNs / 1000).Add(" ms");
  }
  ReportWrite(Sink, Title.Add("</text>\n"));
  REPORT_TEXT Legend;
  Legend.Add("<text x=\"").AddDecimal(kFlameMargin).Add("\" y=\"36\" fill=\"#606060\">");
  ReportWrite(Sink, Legend.Add("bottom up: all samples, the start or connect, the image, the offset</text>\n"));
  // Without samples the picture has its title and no boxes, and FlameX does not divide by zero.
  if (Total != 0) {
    FLAME_STATE State = {};
    State.Sink = &Sink;
    State.Total = Total;
    State.SampleNs = Stacks.SampleNs;
    Stacks.ForEach(Stacks.Source, DrawStack, &State);
    // No later stack closes the last one's frames, so they are drawn here.
    CloseFrames(State, 0);
    WriteFrame(State, 0, REPORT_TEXT().Add("all samples"), 0, Total);
  }
  ReportWrite(Sink, "</svg>\n");
}
