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
// stage of the same module, text that CSV and XML must escape, a region never ended (it holds
// what starts after it), and an end before its start.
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

// Depth by time span alone, whatever the modules and start order.
struct DEPTH_CASE {
  const char *Name;
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<UINT32> Depths;
};

const DEPTH_CASE kDepthCases[] = {
    {"siblings", {Region(1, "A", "M", 0, 10), Region(1, "B", "N", 10, 20)}, {0, 0}},
    {"overlap is not nesting", {Region(1, "A", "M", 0, 10), Region(1, "B", "M", 5, 15)}, {0, 0}},
    {"three levels",
     {Region(1, "A", "M", 0, 100), Region(1, "B", "N", 10, 90), Region(1, "C", "M", 20, 30)},
     {0, 1, 2}},
    {"the same span: the first started is the parent",
     {Region(1, "A", "M", 5, 10), Region(1, "B", "M", 5, 10)},
     {0, 1}},
    {"started later in the log, earlier in time",
     {Region(1, "In", "M", 20, 30), Region(1, "Out", "M", 10, 40)},
     {1, 0}},
    {"never ended holds what follows",
     {Region(1, "Open", "M", 10, kNever), Region(1, "B", "M", 20, 30), Region(1, "C", "M", 5, 8)},
     {0, 1, 0}},
};

class ReportDepth : public ::testing::TestWithParam<DEPTH_CASE> {};

TEST_P(ReportDepth, ARegionInsideAnothersSpanIsItsChild) {
  auto Built = Build(GetParam().Records);
  for (std::size_t Index = 0; Index < GetParam().Depths.size(); Index++) {
    EXPECT_EQ(Built->Regions[Index].Depth, GetParam().Depths[Index]) << Index;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportDepth, ::testing::ValuesIn(kDepthCases), RowName());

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

// RFC 4180: a field with a comma, a quote or a line end is quoted, its quotes doubled.
TEST(Report, CsvQuotesFieldsThatWouldBreakARow) {
  auto Built = Build({Region(1, "a,b", "say \"hi\"", 0, 1), Region(1, "line\r\nend", "plain", 0, 1)});
  EXPECT_EQ(Csv(Built->Report),
            "start_us,duration_us,depth,module,token,handle\r\n"
            "0,1,0,\"say \"\"hi\"\"\",\"a,b\",0x0000000000000001\r\n"
            "0,1,1,plain,\"line\r\nend\",0x0000000000000001\r\n");
}

// ---- The picture through real tools: xmllint (libxml2-utils) and rsvg-convert (librsvg2-bin).

std::filesystem::path OutputDirectory() {
  std::filesystem::path Directory = std::filesystem::current_path() / "ReportOutput";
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
