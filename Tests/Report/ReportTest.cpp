// The report's three forms made from fixed logs: compared with committed files, parsed by a real
// XML parser and drawn by a real SVG renderer.
#include "Application/ZelmoPerformanceReport/ReportRender.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A counter at 2 MHz: two ticks per microsecond, so that the conversion is not the identity.
constexpr UINT64 kFrequency = 2000000;
constexpr UINT64 kOrigin = 777;  // ticks; the report counts from the earliest start

GAUGE_DATA_ENTRY Region(UINT64 Handle, const char *Token, const char *Module, UINT64 StartUs, UINT64 EndUs) {
  GAUGE_DATA_ENTRY Entry{};
  Entry.Handle = Handle;
  std::strncpy(Entry.Token, Token, sizeof(Entry.Token) - 1);
  std::strncpy(Entry.Module, Module, sizeof(Entry.Module) - 1);
  Entry.StartTimeStamp = kOrigin + 2 * StartUs;
  Entry.EndTimeStamp = EndUs == 0 ? 0 : kOrigin + 2 * EndUs;
  return Entry;
}

constexpr UINT64 kNever = 0;

// A boot as the sample client marks it, with the cases a table must show: a region inside a
// stage of the same module, text that CSV and XML must escape and a spreadsheet must not take as
// a formula, a region never ended (it holds what starts after it), and an end before its start.
std::vector<GAUGE_DATA_ENTRY> FixedLog() {
  GAUGE_DATA_ENTRY EndBeforeStart = Region(0x2000, "Backwards", "Platform", 45000, 0);
  EndBeforeStart.EndTimeStamp = EndBeforeStart.StartTimeStamp - 2000;
  return {
      Region(0x2000, "Boot", "Platform", 0, 61000),
      Region(0x7E5F4A18, "Stage5ms", "ZelmoSampleClient", 1000, 6000),
      Region(0x7E5F4A18, "Stage10ms", "ZelmoSampleClient", 6000, 16000),
      Region(0x7E5F4A18, "Inner", "ZelmoSampleClient", 7000, 8250),
      Region(0x7E5F4A18, "Stage20ms", "ZelmoSampleClient", 16000, 36000),
      Region(0, "a,b \"q\" <x&y>", "Esc'Mod\x1b[2J", 37000, 38500),
      Region(0x2000, "Shell", "Platform", 40000, kNever),
      EndBeforeStart,
      Region(0x3000, "After", "Other", 55000, 60123),
      Region(0x3000, "=cmd|' /C calc'!A0", "Other", 58000, 59000),
  };
}

struct BUILT {
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_REGION> Regions;
  std::vector<REPORT_MODULE> Modules;
  REPORT Report{};
};

constexpr REPORT_COUNTS kCounts = {TRUE, 512, 3, 2};

std::unique_ptr<BUILT> Build(std::vector<GAUGE_DATA_ENTRY> Records, const REPORT_COUNTS &Counts = kCounts,
                             UINT64 Frequency = kFrequency) {
  auto Built = std::make_unique<BUILT>();
  Built->Records = std::move(Records);
  Built->Regions.resize(Built->Records.size());
  Built->Modules.resize(Built->Records.size());
  EXPECT_EQ(ReportBuild(Built->Report, Built->Records.data(), Built->Records.size(), Built->Regions.data(),
                        Built->Modules.data(), Frequency, Counts),
            EFI_SUCCESS);
  return Built;
}

void Append(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

template <typename RENDER>
std::string Render(RENDER Function) {
  std::string Out;
  Function(REPORT_SINK{Append, &Out});
  return Out;
}

std::string Table(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderTable(Report, "measured against Stall", Sink); });
}
std::string Csv(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderCsv(Report, Sink); });
}
std::string Svg(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderSvg(Report, Sink); });
}

const std::filesystem::path kExpected = std::filesystem::path(ZELMO_SOURCE_DIR) / "Tests/Report/Expected";

std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void WriteFile(const std::filesystem::path &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

// ZELMO_UPDATE_EXPECTED=1 rewrites the committed files from the current output.
void ExpectSameAsCommitted(const std::string &Actual, const char *Name) {
  if (std::getenv("ZELMO_UPDATE_EXPECTED") != nullptr) {
    WriteFile(kExpected / Name, Actual);
  }
  EXPECT_EQ(Actual, ReadFile(kExpected / Name)) << "differs from Tests/Report/Expected/" << Name;
}

TEST(Report, TableCsvAndSvgOfAFixedLogMatchTheCommittedFiles) {
  auto Built = Build(FixedLog());
  ExpectSameAsCommitted(Table(Built->Report), "table.txt");
  ExpectSameAsCommitted(Csv(Built->Report), "marks.csv");
  ExpectSameAsCommitted(Svg(Built->Report), "timeline.svg");
}

TEST(Report, TableShowsWhatTheRecorderDoesNotCount) {
  auto Built = Build({Region(1, "T", "M", 0, 1000)}, REPORT_COUNTS{});
  const std::string Text = Table(Built->Report);
  EXPECT_NE(Text.find("Unmatched ends: not counted by this recorder\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Dropped marks: not counted by this recorder\n"), std::string::npos) << Text;
}

// Records with the counter's own stamps, for stamps no microsecond helper reaches.
GAUGE_DATA_ENTRY Ticks(const char *Token, const char *Module, UINT64 Start, UINT64 End) {
  GAUGE_DATA_ENTRY Entry{};
  std::strncpy(Entry.Token, Token, sizeof(Entry.Token) - 1);
  std::strncpy(Entry.Module, Module, sizeof(Entry.Module) - 1);
  Entry.StartTimeStamp = Start;
  Entry.EndTimeStamp = End;
  return Entry;
}

constexpr UINT64 kMs = 1000;  // microseconds

struct TOTAL {
  const char *Module;
  UINT64 Us;
};

// The tree and the totals: the regions in the report's order, each row's depth and parent (""
// at the top level), and each module's total in the order the modules first appear.
struct NESTING_CASE {
  const char *Name;
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<std::string> Order;
  std::vector<UINT32> Depths;
  std::vector<std::string> Parents;
  std::vector<TOTAL> Totals;
};

const NESTING_CASE kNestingCases[] = {
    {"overlap without nesting",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvB", 5 * kMs, 15 * kMs),
      Region(1, "Gamma", "DrvA", 6 * kMs, 8 * kMs)},
     {"Alpha", "Beta", "Gamma"},
     {0, 0, 1},
     {"", "", "Beta"},
     {{"DrvA", 10 * kMs}, {"DrvB", 10 * kMs}}},
    {"one module's overlapping regions count their union",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvA", 5 * kMs, 15 * kMs)},
     {"Alpha", "Beta"},
     {0, 0},
     {"", ""},
     {{"DrvA", 15 * kMs}}},
    {"touching regions are siblings",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvA", 10 * kMs, 20 * kMs)},
     {"Alpha", "Beta"},
     {0, 0},
     {"", ""},
     {{"DrvA", 20 * kMs}}},
    {"a child logged before its parent",
     {Region(1, "Inner", "DrvA", 1 * kMs, 3 * kMs), Region(1, "Outer", "DrvA", 0, 10 * kMs)},
     {"Outer", "Inner"},
     {0, 1},
     {"", "Outer"},
     {{"DrvA", 10 * kMs}}},
    {"equal starts: the longer holds, then the first logged",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvB", 0, 4 * kMs),
      Region(1, "Gamma", "DrvB", 0, 10 * kMs)},
     {"Alpha", "Gamma", "Beta"},
     {0, 1, 2},
     {"", "Alpha", "Gamma"},
     {{"DrvA", 10 * kMs}, {"DrvB", 10 * kMs}}},
    {"three levels across modules",
     {Region(1, "Alpha", "DrvA", 0, 100), Region(1, "Beta", "DrvB", 10, 90), Region(1, "Gamma", "DrvA", 20, 30)},
     {"Alpha", "Beta", "Gamma"},
     {0, 1, 2},
     {"", "Alpha", "Beta"},
     {{"DrvA", 100}, {"DrvB", 80}}},
    // A region never ended holds what starts after it, but takes no time from its module.
    {"a never-ended holder",
     {Region(1, "Init", "DrvA", 1 * kMs, kNever), Region(1, "Work", "DrvA", 2 * kMs, 12 * kMs),
      Region(1, "More", "DrvA", 13 * kMs, 33 * kMs)},
     {"Init", "Work", "More"},
     {0, 1, 1},
     {"", "Init", "Init"},
     {{"DrvA", 30 * kMs}}},
    {"an end before its start sits where it started",
     {Region(1, "Outer", "DrvA", 0, 10 * kMs), Ticks("Backwards", "DrvB", kOrigin + 10 * kMs, kOrigin + 2)},
     {"Outer", "Backwards"},
     {0, 1},
     {"", "Outer"},
     {{"DrvA", 10 * kMs}, {"DrvB", 0}}},
    // Stamps at the top of the counter's range: differences, totals and the span stay exact.
    {"huge stamps",
     {Ticks("Whole", "DrvA", 0x10, ~0ULL), Ticks("Late", "DrvB", ~0ULL - 4000, ~0ULL - 2000),
      Ticks("Tail", "DrvA", ~0ULL - 1000, kNever), Ticks("Last", "DrvA", ~0ULL - 1, ~0ULL)},
     {"Whole", "Late", "Tail", "Last"},
     {0, 1, 0, 1},
     {"", "Whole", "", "Tail"},
     {{"DrvA", (~0ULL - 0x10) / 2}, {"DrvB", 1000}}},
};

// Each of Needles is found in Text after the one before it, the first after From.
bool InOrder(const std::string &Text, const std::vector<std::string> &Needles, std::size_t From = 0) {
  for (const std::string &Needle : Needles) {
    From = Text.find(Needle, From);
    if (From == std::string::npos) {
      return false;
    }
    From += Needle.size();
  }
  return true;
}

class ReportNesting : public ::testing::TestWithParam<NESTING_CASE> {};

TEST_P(ReportNesting, IsATreeInOneOrderWithTotalsOfEndedRegions) {
  const NESTING_CASE &Case = GetParam();
  auto Built = Build(Case.Records);
  const REPORT &Report = Built->Report;
  ASSERT_EQ(Report.Count, Case.Order.size());
  for (std::size_t Row = 0; Row < Report.Count; Row++) {
    const REPORT_REGION &Region = Report.Regions[Row];
    EXPECT_EQ(Region.Record->Token, Case.Order[Row]) << "row " << Row;
    EXPECT_EQ(Region.Depth, Case.Depths[Row]) << Case.Order[Row];
    const std::string Parent = Region.Parent == kReportNoParent ? "" : Report.Regions[Region.Parent].Record->Token;
    EXPECT_EQ(Parent, Case.Parents[Row]) << Case.Order[Row];
    if (Region.Parent != kReportNoParent) {
      EXPECT_LT(Region.Parent, Row) << "a parent comes before its children";
    }
  }
  ASSERT_EQ(Report.ModuleCount, Case.Totals.size());
  for (std::size_t Index = 0; Index < Case.Totals.size(); Index++) {
    EXPECT_STREQ(*Report.Modules[Index].Name, Case.Totals[Index].Module);
    EXPECT_EQ(Report.Modules[Index].TotalUs, Case.Totals[Index].Us) << Case.Totals[Index].Module;
  }

  // The table, marks.csv and the picture list the regions in that one order, at those depths.
  std::vector<std::string> TableRows;
  std::vector<std::string> SvgBars;
  std::string CsvRows = "start_us,duration_us,depth,module,token,handle\r\n";
  for (std::size_t Row = 0; Row < Case.Order.size(); Row++) {
    TableRows.push_back("  " + Case.Order[Row] + " ");
    SvgBars.push_back("<title>" + Case.Order[Row] + " (");
  }
  const std::string Text = Table(Report);
  EXPECT_TRUE(InOrder(Text, TableRows, Text.find("handle\n"))) << Text;
  EXPECT_TRUE(InOrder(Svg(Report), SvgBars));
  std::istringstream Lines(Csv(Report));
  std::string Line;
  std::getline(Lines, Line);
  for (std::size_t Row = 0; Row < Case.Order.size(); Row++) {
    ASSERT_TRUE(std::getline(Lines, Line)) << "marks.csv ends before row " << Row;
    std::vector<std::string> Fields;
    std::istringstream Cells(Line);
    for (std::string Cell; std::getline(Cells, Cell, ',');) {
      Fields.push_back(Cell);
    }
    ASSERT_EQ(Fields.size(), 6u) << Line;
    EXPECT_EQ(Fields[2], std::to_string(Case.Depths[Row])) << Line;
    EXPECT_EQ(Fields[4], Case.Order[Row]) << Line;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportNesting, ::testing::ValuesIn(kNestingCases), RowName());

TEST(Report, TicksBecomeMicrosecondsWithoutOverflow) {
  const struct {
    UINT64 Ticks, Frequency, Microseconds;
  } kCases[] = {
      {0, kReportMinimumFrequencyHz, 0},
      {~0ULL, kReportMinimumFrequencyHz, ~0ULL},
      {~0ULL, kReportMaximumFrequencyHz, 1844674407370ULL},
      {2246000000ULL * 3600, 2246000000ULL, 3600000000ULL},
      {2245, 2246000000ULL, 0},
  };
  for (const auto &Case : kCases) {
    EXPECT_EQ(ReportTicksToMicroseconds(Case.Ticks, Case.Frequency), Case.Microseconds) << Case.Ticks;
  }
}

TEST(Report, RefusesAFrequencyOutsideWhatTheArithmeticServes) {
  const GAUGE_DATA_ENTRY Record = Region(1, "T", "M", 0, 1);
  REPORT_REGION Regions[1];
  REPORT_MODULE Modules[1];
  REPORT Report;
  for (UINT64 Frequency : {0ULL, kReportMinimumFrequencyHz - 1, kReportMaximumFrequencyHz + 1}) {
    EXPECT_EQ(ReportBuild(Report, &Record, 1, Regions, Modules, Frequency, kCounts), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(ReportBuild(Report, nullptr, 1, Regions, Modules, kFrequency, kCounts), EFI_INVALID_PARAMETER);
}

// One marks.csv field as a spreadsheet and an RFC 4180 reader must get it: control and non-ASCII
// bytes as '?', a leading quote before what a spreadsheet would run as a formula (and before a
// leading quote of its own, so a reader drops exactly one), quoted with doubled quotes around a
// comma or a quote.
struct CSV_FIELD_CASE {
  const char *Name;
  const char *Stored;
  const char *Field;
};

const CSV_FIELD_CASE kCsvFieldCases[] = {
    {"plain", "Stage5ms", "Stage5ms"},
    {"empty", "", ""},
    {"comma", "a,b", "\"a,b\""},
    {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"line ends", "line\r\nend", "line??end"},
    {"terminal escape", "Esc\x1b[2J", "Esc?[2J"},
    {"bytes above 0x7F", "\xc3\xa9t\xff", "??t?"},
    {"equals", "=1+2", "'=1+2"},
    {"plus", "+A1", "'+A1"},
    {"minus", "-2", "'-2"},
    {"at", "@SUM(A1)", "'@SUM(A1)"},
    {"leading tab", "\tx", "'?x"},
    {"leading cr", "\rx", "'?x"},
    {"leading quote", "'x", "''x"},
    {"formula with a comma", "=a,b", "\"'=a,b\""},
    {"formula sign inside", "a=b-c", "a=b-c"},
};

class ReportCsvField : public ::testing::TestWithParam<CSV_FIELD_CASE> {};

TEST_P(ReportCsvField, IsSafeForATerminalASpreadsheetAndAReader) {
  CHAR8 Stored[PERFORMANCE_STRING_SIZE] = {};
  std::strncpy(Stored, GetParam().Stored, sizeof(Stored) - 1);
  REPORT_TEXT Field;
  Field.AddCsv(Stored);
  EXPECT_EQ(std::string(Field.Text, Field.Length), GetParam().Field);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportCsvField, ::testing::ValuesIn(kCsvFieldCases), RowName());

TEST(Report, ACsvRowEndsInCrLfWithTheDurationEmptyWhenNotEnded) {
  auto Built = Build({Region(1, "a,b", "M", 0, 1), Region(0x2A, "T", "N", 2, kNever)});
  EXPECT_EQ(Csv(Built->Report),
            "start_us,duration_us,depth,module,token,handle\r\n"
            "0,1,0,M,\"a,b\",0x0000000000000001\r\n"
            "2,,0,N,T,0x000000000000002A\r\n");
}

// ---- The picture through real tools: xmllint (libxml2-utils) and rsvg-convert (librsvg2-bin).

// Under the build tree (the test's CMake definition), never the working directory: a run from the
// source tree leaves it as it was.
std::filesystem::path OutputDirectory() {
  std::filesystem::path Directory = ZELMO_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(Directory);
  return Directory;
}

int Run(const std::string &Command) { return std::system((Command + " 2>&1").c_str()); }

// Width and height from the PNG's IHDR chunk.
std::pair<UINT32, UINT32> PngSize(const std::filesystem::path &Png) {
  const std::string Bytes = ReadFile(Png);
  if (Bytes.size() < 24 || Bytes.compare(1, 3, "PNG") != 0) {
    return {0, 0};
  }
  auto Big = [&](std::size_t At) {
    return static_cast<UINT32>(static_cast<UINT8>(Bytes[At]) << 24 | static_cast<UINT8>(Bytes[At + 1]) << 16 |
                               static_cast<UINT8>(Bytes[At + 2]) << 8 | static_cast<UINT8>(Bytes[At + 3]));
  };
  return {Big(16), Big(20)};
}

void ExpectParsedAndDrawn(const REPORT &Report, const std::string &Name) {
  const std::filesystem::path Svg = OutputDirectory() / (Name + ".svg");
  const std::filesystem::path Png = OutputDirectory() / (Name + ".png");
  WriteFile(Svg, ::Svg(Report));
  std::filesystem::remove(Png);
  EXPECT_EQ(Run("xmllint --noout '" + Svg.string() + "'"), 0) << "not well-formed XML: " << Svg;
  ASSERT_EQ(Run("rsvg-convert -o '" + Png.string() + "' '" + Svg.string() + "'"), 0) << "rsvg-convert failed: " << Svg;
  const REPORT_SVG_SIZE Size = ReportSvgSize(Report);
  EXPECT_EQ(PngSize(Png), std::make_pair(Size.Width, Size.Height)) << Png;
}

TEST(Report, TheFixedLogsPictureParsesAndDraws) { ExpectParsedAndDrawn(Build(FixedLog())->Report, "fixed"); }

TEST(Report, AnEmptyLogStillGivesATableAFileAndAPicture) {
  auto Built = Build({});
  EXPECT_EQ(Table(Built->Report).rfind("Boot timeline: 0 regions, counter at 2.000 MHz", 0), 0u);
  EXPECT_EQ(Csv(Built->Report), "start_us,duration_us,depth,module,token,handle\r\n");
  ExpectParsedAndDrawn(Built->Report, "empty");
}

// Every byte a driver could put in a token or module, in the picture: still well-formed.
TEST(Report, EveryByteInTheTextStillGivesWellFormedXml) {
  std::vector<GAUGE_DATA_ENTRY> Records;
  for (unsigned First = 1; First < 256; First += 31) {
    GAUGE_DATA_ENTRY Entry = Region(First, "", "", First, First + 10);
    for (unsigned Index = 0; Index < 31; Index++) {
      Entry.Token[Index] = static_cast<CHAR8>((First + Index) % 255 + 1);
      Entry.Module[Index] = static_cast<CHAR8>(255 - (First + Index) % 255);
    }
    Records.push_back(Entry);
  }
  ExpectParsedAndDrawn(Build(Records)->Report, "every-byte");
}

// 512 regions, as a full shipped log holds: eight modules, each an outer region around stages.
TEST(Report, AFullLogOf512RegionsStillDraws) {
  std::vector<GAUGE_DATA_ENTRY> Records;
  UINT64 Us = 0;
  for (unsigned Module = 0; Module < 8; Module++) {
    const std::string Name = "Dxe" + std::to_string(Module) + "Driver";
    const UINT64 OuterStart = Us;
    const std::size_t Outer = Records.size();
    Records.push_back(Region(Module, "Start", Name.c_str(), Us, 0));
    for (unsigned Stage = 0; Stage < 63; Stage++) {
      const UINT64 Length = 100 + (Stage * 37 + Module * 11) % 900;
      Records.push_back(Region(Module, ("Stage" + std::to_string(Stage)).c_str(), Name.c_str(), Us, Us + Length));
      Us += Length + 20;
    }
    Records[Outer] = Region(Module, "Start", Name.c_str(), OuterStart, Us);
    Us += 200;
  }
  ASSERT_EQ(Records.size(), 512u);
  auto Built = Build(Records);
  for (std::size_t Index = 0; Index < Records.size(); Index++) {
    EXPECT_EQ(Built->Regions[Index].Depth, Index % 64 == 0 ? 0u : 1u) << Index;
  }
  ExpectParsedAndDrawn(Built->Report, "full-512");
}

}  // namespace
