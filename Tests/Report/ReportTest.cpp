// The report's three forms made from fixed logs: compared with committed files, parsed by a real
// XML parser and drawn by a real SVG renderer.
#include "ZelmoReportLib/ReportRender.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// A counter at 2 MHz: two ticks per microsecond, so that the conversion is not the identity.
constexpr UINT64 kFrequency = 2000000;
// An odd, nonzero origin: 777 ticks are 388.5 microseconds, so output that forgot to subtract the
// earliest start would show shifted times.
constexpr UINT64 kOrigin = 777;  // ticks; the report counts from the earliest start

// Start and end are given in microseconds and stored as ticks: 1000 and 6000 become 777 + 2000 =
// 2777 and 777 + 12000 = 12777. EndUs 0 is taken as "never ended", so this helper cannot make a
// region that ends at microsecond 0; Ticks below takes raw stamps for such cases.
GAUGE_DATA_ENTRY Region(UINT64 Handle, const char *Token, const char *Module, UINT64 StartUs, UINT64 EndUs) {
  // The zero fill matters for the copies below: strncpy stops one byte short of each array, and
  // the byte left over is the terminator of a text that fills its field.
  GAUGE_DATA_ENTRY Entry{};
  Entry.Handle = Handle;
  std::strncpy(Entry.Token, Token, sizeof(Entry.Token) - 1);
  std::strncpy(Entry.Module, Module, sizeof(Entry.Module) - 1);
  Entry.StartTimeStamp = kOrigin + 2 * StartUs;
  // The end stamp 0 itself is the mark of a region never ended, so the origin must not be added to
  // it.
  Entry.EndTimeStamp = EndUs == 0 ? 0 : kOrigin + 2 * EndUs;
  return Entry;
}

// Passed as EndUs to Region or as End to Ticks; both leave EndTimeStamp at 0 for it.
constexpr UINT64 kNever = 0;

// A boot as the sample client marks it, with the cases a table must show: a region inside a
// stage of the same module, text that CSV and XML must escape and a spreadsheet must not take as
// a formula, a region never ended (it holds what starts after it), and an end before its start.
std::vector<GAUGE_DATA_ENTRY> FixedLog() {
  // Region cannot express an end before the start, so the record is made open and then given its
  // end: the start is 777 + 90000 = 90777 ticks and the end 88777, one millisecond earlier.
  GAUGE_DATA_ENTRY EndBeforeStart = Region(0x2000, "Backwards", "Platform", 45000, 0);
  EndBeforeStart.EndTimeStamp = EndBeforeStart.StartTimeStamp - 2000;
  // The vector's order is the log's order, which is not the order of the starts: Backwards, at
  // 45000, is logged after Shell at 40000 and before After at 55000.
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

// Holds the memory that ReportBuild is given beside the report it fills. Regions refer to their
// records by pointer, so the vectors must stay alive and must not be resized while Report is in
// use.
struct BUILT {
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_REGION> Regions;
  std::vector<REPORT_MODULE> Modules;
  REPORT Report{};
};

// The second number is the log's capacity in records, as TableSaysHowFullTheLogWas shows. A
// value-initialised REPORT_COUNTS, with FALSE in front, makes the table say that the recorder does
// not count these things.
constexpr REPORT_COUNTS kCounts = {TRUE, 512, 3, 2};

// Builds a report together with its storage. Kinds is either empty, which passes a null pointer,
// or holds one entry for each record in the same order, because only its address reaches
// ReportBuild and no length goes with it.
std::unique_ptr<BUILT> Build(std::vector<GAUGE_DATA_ENTRY> Records, const REPORT_COUNTS &Counts = kCounts,
                             UINT64 Frequency = kFrequency, const std::vector<REPORT_KIND> &Kinds = {}) {
  auto Built = std::make_unique<BUILT>();
  Built->Records = std::move(Records);
  // One region and one module slot for each record: a log can name at most as many modules as it
  // has records, so neither array can run short.
  Built->Regions.resize(Built->Records.size());
  Built->Modules.resize(Built->Records.size());
  // A failed build is recorded as a test failure but does not stop the caller, which still gets
  // the object back. An empty log is passed as a count of 0 and must succeed too.
  EXPECT_EQ(ReportBuild(Built->Report, Built->Records.data(), Built->Records.size(), Built->Regions.data(),
                        Built->Modules.data(), Frequency, Counts, Kinds.empty() ? nullptr : Kinds.data()),
            EFI_SUCCESS);
  return Built;
}

// The sink's callback: Context is the std::string that Render passes in. Taking exactly Length
// bytes means the text needs no terminator.
void Append(VOID *Context, CONST CHAR8 *Text, UINTN Length) {
  static_cast<std::string *>(Context)->append(Text, Length);
}

// Collects in one string what a renderer writes in pieces. The sink points at the local Out, so
// Function must do all its writing before it returns and must not keep the sink.
template <typename RENDER>
std::string Render(RENDER Function) {
  std::string Out;
  Function(REPORT_SINK{Append, &Out});
  return Out;
}

// The calibration text is fixed, so that the table depends on the report alone and can be compared
// with a committed file.
std::string Table(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderTable(Report, "measured against Stall", Sink); });
}
std::string Csv(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderCsv(Report, Sink); });
}
std::string Svg(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderSvg(Report, Sink); });
}
std::string Trace(const REPORT &Report) {
  return Render([&](const REPORT_SINK &Sink) { ReportRenderTrace(Report, Sink); });
}

// ---- Files under the build tree (the test's CMake definition), never the working directory: a
// run from the source tree leaves it as it was.

std::filesystem::path OutputDirectory() {
  // The path comes from a compile definition. Creating a folder that is already there is no error,
  // so each caller can ask for it without checking first.
  std::filesystem::path Directory = ZELMO_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(Directory);
  return Directory;
}

// Returns the raw wait status of std::system, not the exit code. Comparing it with 0 is enough to
// see success; a caller that needs the code itself has to decode it as CheckTraceTracks does.
int Run(const std::string &Command) { return std::system((Command + " 2>&1").c_str()); }

// The exit status of the track checker over Json, left in the output folder as Name.json.
int CheckTraceTracks(const std::string &Json, const std::string &Name, const std::string &Arguments = "") {
  const std::filesystem::path Path = OutputDirectory() / (Name + ".json");
  // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
  // before the Python process opens it.
  std::ofstream(Path, std::ios::binary) << Json;
  const int Status =
      Run("python3 '" ZELMO_SOURCE_DIR "/Tests/Report/check-trace-tracks.py' '" + Path.string() + "' " + Arguments);
  // A command that did not exit normally, for instance one ended by a signal, gives -1, which
  // equals none of the statuses the tests expect (0, 1 and 2).
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Name is a test's, whose row follows its last '/'.
void ExpectTraceTracks(const REPORT &Report, const std::string &Name, UINT32 Tracks) {
  // For a name without '/' rfind gives npos, npos + 1 wraps to 0 and the whole name is kept. The
  // row becomes part of a file name, so rows do not overwrite each other's traces.
  const std::string Row = "nesting-" + Name.substr(Name.rfind('/') + 1);
  // The expected track count is handed to the checker, so it is compared with the JSON text itself
  // and not only with the report's own TrackCount.
  EXPECT_EQ(CheckTraceTracks(Trace(Report), Row, "--tracks " + std::to_string(Tracks)), 0) << Row;
}

// This folder is in the source tree, unlike the output folder: it is read on each comparison and
// written only when an update is asked for.
const std::filesystem::path kExpected = std::filesystem::path(ZELMO_SOURCE_DIR) / "Tests/Report/Expected";

// A file that cannot be opened reads as an empty string, so a missing expected file shows up as a
// difference from the actual text and not as an error of its own.
std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void WriteFile(const std::filesystem::path &Path, const std::string &Text) {
  // Replaces what the file held and closes it within the statement, so a tool started next sees
  // the complete text. A failed write is not reported here; it shows in whatever reads the file
  // afterwards.
  std::ofstream(Path, std::ios::binary) << Text;
}

// ZELMO_UPDATE_EXPECTED=1 rewrites the committed files from the current output.
void ExpectSameAsCommitted(const std::string &Actual, const char *Name) {
  // Only the variable's presence counts: set to 0 or to nothing, it rewrites the files as well.
  if (std::getenv("ZELMO_UPDATE_EXPECTED") != nullptr) {
    WriteFile(kExpected / Name, Actual);
  }
  // The comparison runs after a rewrite too, reading the file back, so an update that could not be
  // written still fails the test.
  EXPECT_EQ(Actual, ReadFile(kExpected / Name)) << "differs from Tests/Report/Expected/" << Name;
}

// The reset origin has to be judged before the rendering, since the table, the picture and the
// trace change with SinceReset. Here the first stamp is 777 ticks, far below the ten-minute limit,
// so the committed files carry times since reset.
TEST(Report, TheFixedLogsFilesMatchTheCommittedOnes) {
  auto Built = Build(FixedLog());
  ReportJudgeResetOrigin(Built->Report);
  ExpectSameAsCommitted(Table(Built->Report), "table.txt");
  ExpectSameAsCommitted(Csv(Built->Report), "marks.csv");
  ExpectSameAsCommitted(Svg(Built->Report), "timeline.svg");
  ExpectSameAsCommitted(Trace(Built->Report), "boot.json");
  EXPECT_EQ(CheckTraceTracks(Trace(Built->Report), "fixed"), 0);
}

// The checker itself, on traces a viewer would have to repair: each must fail it.
struct TRACE_CASE {
  const char *Name;
  std::string Events;  // after the named process and tracks 1 and 2
  // The members of the otherData object without its braces, which the test adds around them.
  std::string OtherData;
  // The checker's exit status: 0 for a trace it accepts, 1 for one that breaks a rule, 2 for text
  // that is not JSON.
  int Status;
};

// One complete event ("X") of the trace event format, on process 1. Ts is text and not a number so
// that a row can write a fraction such as 0.5 into the JSON unchanged.
std::string Event(int Track, const char *Ts, int Duration, bool Ended = true) {
  return "{\"ph\":\"X\",\"pid\":1,\"tid\":" + std::to_string(Track) + ",\"name\":\"T\",\"cat\":\"M\",\"ts\":" + Ts +
         ",\"dur\":" + std::to_string(Duration) +
         ",\"args\":{\"module\":\"M\",\"handle\":\"0x0\",\"depth\":0,\"kind\":\"mark\",\"ended\":" +
         (Ended ? "true" : "false") + "}}";
}

// The totals a trace states about itself. In an agreeing set, Regions is Events plus LeftOut; the
// row "counts that disagree" gives 3 regions for 1 event and 1 left out.
std::string Counts(int Regions, int Events, int LeftOut, int Tracks, int SpanUs) {
  return "\"regions\":" + std::to_string(Regions) + ",\"events\":" + std::to_string(Events) +
         ",\"endsBeforeStartLeftOut\":" + std::to_string(LeftOut) + ",\"tracks\":" + std::to_string(Tracks) +
         ",\"spanUs\":" + std::to_string(SpanUs);
}

// SpanUs is the latest end: in "nested and after", 0 to 10 holds 2 to 7, and 10 to 11 starts just
// where the first ends, so the span is 11. In the overlap row, 5 to 15 crosses the end of 0 to 10.
// A never-ended event at the very end may reach one microsecond past the span (9 + 1 against 9),
// while one that stops at 5 of 9 is refused.
const TRACE_CASE kTraceCases[] = {
    {"nested and after", Event(1, "0", 10) + "," + Event(1, "2", 5) + "," + Event(1, "10", 1), Counts(3, 3, 0, 1, 11),
     0},
    {"overlap on one track", Event(1, "0", 10) + "," + Event(1, "5", 10), Counts(2, 2, 0, 1, 15), 1},
    {"child before its parent", Event(1, "0", 5) + "," + Event(1, "0", 10), Counts(2, 2, 0, 1, 10), 1},
    {"no length before a longer one", Event(1, "3", 0) + "," + Event(1, "3", 4), Counts(2, 2, 0, 1, 7), 1},
    {"no length alone", Event(1, "0", 4) + "," + Event(1, "4", 0), Counts(2, 2, 0, 1, 4), 1},
    {"never ended at the end, a microsecond long", Event(1, "0", 9) + "," + Event(1, "9", 1, false),
     Counts(2, 2, 0, 1, 9), 0},
    {"a cat with a comma",
     std::string("{\"ph\":\"X\",\"pid\":1,\"tid\":1,\"name\":\"T\",\"cat\":\"Pci(0x1F,0x0)\",") +
         "\"ts\":0,\"dur\":1,\"args\":{\"module\":\"M\",\"handle\":\"0x0\",\"depth\":0,\"kind\":\"mark\"}}",
     Counts(1, 1, 0, 1, 1), 1},
    {"out of order", Event(1, "5", 1) + "," + Event(1, "0", 1), Counts(2, 2, 0, 1, 6), 1},
    {"track 2 first", Event(2, "0", 1) + "," + Event(1, "0", 1), Counts(2, 2, 0, 2, 1), 1},
    {"a track without a name", Event(1, "0", 1) + "," + Event(3, "0", 1), Counts(2, 2, 0, 2, 1), 1},
    {"never ended short of the end", Event(1, "0", 5, false), Counts(1, 1, 0, 1, 9), 1},
    {"counts that disagree", Event(1, "0", 1), Counts(3, 1, 1, 1, 1), 1},
    {"a fractional time", Event(1, "0.5", 1), Counts(1, 1, 0, 1, 2), 1},
    {"no json", "{", "", 2},
};

// Each row is a test of its own, so one wrong verdict names the trace that caused it.
class ReportTraceChecker : public ::testing::TestWithParam<TRACE_CASE> {};

TEST_P(ReportTraceChecker, FailsEveryTraceAViewerWouldRepair) {
  // Names the process and tracks 1 and 2 only, which is what makes the row that uses track 3 fail.
  // The text ends in a comma, so a row's Events must not be empty if the JSON is to parse.
  const std::string Named =
      "{\"ph\":\"M\",\"pid\":1,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":\"Boot\"}},"
      "{\"ph\":\"M\",\"pid\":1,\"tid\":1,\"name\":\"thread_name\",\"args\":{\"name\":\"Track 1\"}},"
      "{\"ph\":\"M\",\"pid\":1,\"tid\":2,\"name\":\"thread_name\",\"args\":{\"name\":\"Track 2\"}},";
  const std::string Json =
      "{\"traceEvents\":[" + Named + GetParam().Events + "],\"otherData\":{" + GetParam().OtherData + "}}";
  // The part after the last '/' is the row's name, so each row leaves its own file in the output
  // folder for a look after a failure.
  const std::string Name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  EXPECT_EQ(CheckTraceTracks(Json, "checker-" + Name.substr(Name.rfind('/') + 1)), GetParam().Status);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportTraceChecker, ::testing::ValuesIn(kTraceCases), RowName());

// The percentage is cut, not rounded: 1 of 512 is 0.195 % and shows as 0.1, 511 of 512 is 99.805 %
// and shows as 99.8. So 100.0 appears only for a log that is really full.
TEST(Report, TableSaysHowFullTheLogWas) {
  const struct {
    UINTN Records;
    UINT64 Capacity;
    const char *Line;
  } kCases[] = {
      {1, 512, "Log filled: 1 of 512 records (0.1 %)\n"},
      {511, 512, "Log filled: 511 of 512 records (99.8 %)\n"},
      {512, 512, "Log filled: 512 of 512 records (100.0 %)\n"},
      {3, 65536, "Log filled: 3 of 65536 records (0.0 %)\n"},
  };
  for (const auto &Case : kCases) {
    // Copies of one record are enough, as the line depends only on how many there are and on the
    // capacity.
    std::vector<GAUGE_DATA_ENTRY> Records(Case.Records, Region(1, "T", "M", 0, 1));
    auto Built = Build(Records, REPORT_COUNTS{TRUE, Case.Capacity, 0, 0});
    EXPECT_NE(Table(Built->Report).find(Case.Line), std::string::npos) << Case.Line;
  }
}

// REPORT_COUNTS{} leaves its first member FALSE. The table must then say that nothing was counted,
// because a printed 0 would read as a measured result.
TEST(Report, TableShowsWhatTheRecorderDoesNotCount) {
  auto Built = Build({Region(1, "T", "M", 0, 1000)}, REPORT_COUNTS{});
  const std::string Text = Table(Built->Report);
  EXPECT_NE(Text.find("Unmatched ends: not counted by this recorder\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Dropped marks: not counted by this recorder\n"), std::string::npos) << Text;
}

// Records with the counter's own stamps, for stamps no microsecond helper reaches.
GAUGE_DATA_ENTRY Ticks(const char *Token, const char *Module, UINT64 Start, UINT64 End) {
  // The stamps go in untouched, with neither origin nor scaling, and Handle stays 0. An End of 0
  // still means never ended, whereas a Start of 0 is an ordinary stamp.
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
// at the top level), each module's total in the order the modules first appear, and each row's
// track in boot.json.
struct NESTING_CASE {
  const char *Name;
  std::vector<GAUGE_DATA_ENTRY> Records;
  // Order, Depths, Parents and Tracks run side by side, indexed by the report's row and not by the
  // place in Records; the test indexes them all with one Row, so they need equal lengths.
  std::vector<std::string> Order;
  std::vector<UINT32> Depths;
  // Parents are named by token, so the tokens within one case have to differ for the check to mean
  // anything.
  std::vector<std::string> Parents;
  // Time covered at least once by the module's ended regions; an overlap counts once.
  std::vector<TOTAL> Totals;
  std::vector<UINT32> Tracks;  // boot.json's track of each row, 0 for none
};

// In the first case Gamma (6 to 8 ms) lies in both Alpha (0 to 10) and Beta (5 to 15); its parent
// is Beta, the later of the two. Beta crosses Alpha's end and needs track 2, while Gamma fits
// inside Alpha on track 1. DrvA totals 10 ms, since Alpha already covers Gamma. In "huge stamps",
// Tail starts inside Whole but never ends, so Whole, which does end, cannot be its parent.
const NESTING_CASE kNestingCases[] = {
    {"overlap without nesting",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvB", 5 * kMs, 15 * kMs),
      Region(1, "Gamma", "DrvA", 6 * kMs, 8 * kMs)},
     {"Alpha", "Beta", "Gamma"},
     {0, 0, 1},
     {"", "", "Beta"},
     {{"DrvA", 10 * kMs}, {"DrvB", 10 * kMs}},
     {1, 2, 1}},
    {"one module's overlapping regions count their union",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvA", 5 * kMs, 15 * kMs)},
     {"Alpha", "Beta"},
     {0, 0},
     {"", ""},
     {{"DrvA", 15 * kMs}},
     {1, 2}},
    {"touching regions are siblings",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvA", 10 * kMs, 20 * kMs)},
     {"Alpha", "Beta"},
     {0, 0},
     {"", ""},
     {{"DrvA", 20 * kMs}},
     {1, 1}},
    {"a child logged before its parent",
     {Region(1, "Inner", "DrvA", 1 * kMs, 3 * kMs), Region(1, "Outer", "DrvA", 0, 10 * kMs)},
     {"Outer", "Inner"},
     {0, 1},
     {"", "Outer"},
     {{"DrvA", 10 * kMs}},
     {1, 1}},
    {"equal starts: the longer holds, then the first logged",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvB", 0, 4 * kMs),
      Region(1, "Gamma", "DrvB", 0, 10 * kMs)},
     {"Alpha", "Gamma", "Beta"},
     {0, 1, 2},
     {"", "Alpha", "Gamma"},
     {{"DrvA", 10 * kMs}, {"DrvB", 10 * kMs}},
     {1, 1, 1}},
    {"three levels across modules",
     {Region(1, "Alpha", "DrvA", 0, 100), Region(1, "Beta", "DrvB", 10, 90), Region(1, "Gamma", "DrvA", 20, 30)},
     {"Alpha", "Beta", "Gamma"},
     {0, 1, 2},
     {"", "Alpha", "Beta"},
     {{"DrvA", 100}, {"DrvB", 80}},
     {1, 1, 1}},
    // A region never ended holds what starts after it, but takes no time from its module.
    {"a never-ended holder",
     {Region(1, "Init", "DrvA", 1 * kMs, kNever), Region(1, "Work", "DrvA", 2 * kMs, 12 * kMs),
      Region(1, "More", "DrvA", 13 * kMs, 33 * kMs)},
     {"Init", "Work", "More"},
     {0, 1, 1},
     {"", "Init", "Init"},
     {{"DrvA", 30 * kMs}},
     {1, 1, 1}},
    {"an end before its start sits where it started",
     {Region(1, "Outer", "DrvA", 0, 10 * kMs), Ticks("Backwards", "DrvB", kOrigin + 10 * kMs, kOrigin + 2)},
     {"Outer", "Backwards"},
     {0, 1},
     {"", "Outer"},
     {{"DrvA", 10 * kMs}, {"DrvB", 0}},
     {1, 0}},
    // Stamps at the top of the counter's range: differences, totals and the span stay exact.
    {"huge stamps",
     {Ticks("Whole", "DrvA", 0x10, ~0ULL), Ticks("Late", "DrvB", ~0ULL - 4000, ~0ULL - 2000),
      Ticks("Tail", "DrvA", ~0ULL - 1000, kNever), Ticks("Last", "DrvA", ~0ULL - 1, ~0ULL)},
     {"Whole", "Late", "Tail", "Last"},
     {0, 1, 0, 1},
     {"", "Whole", "", "Tail"},
     {{"DrvA", (~0ULL - 0x10) / 2}, {"DrvB", 1000}},
     {1, 1, 1, 1}},
    // Each step overlaps the one before without nesting: two tracks, taken in turn.
    {"a staircase",
     {Region(1, "Alpha", "DrvA", 0, 10 * kMs), Region(1, "Beta", "DrvA", 5 * kMs, 15 * kMs),
      Region(1, "Gamma", "DrvA", 10 * kMs, 20 * kMs), Region(1, "Delta", "DrvA", 15 * kMs, 25 * kMs)},
     {"Alpha", "Beta", "Gamma", "Delta"},
     {0, 0, 0, 0},
     {"", "", "", ""},
     {{"DrvA", 25 * kMs}},
     {1, 2, 1, 2}},
    // Half a microsecond apart in the counter, one start in microseconds: the region of no length
    // there would read as the parent of the longer one after it, so the longer one moves.
    {"a region of no length at a longer ones start",
     {Ticks("Blip", "DrvA", kOrigin + 10, kOrigin + 11), Ticks("Long", "DrvA", kOrigin + 11, kOrigin + 40)},
     {"Blip", "Long"},
     {0, 0},
     {"", ""},
     {{"DrvA", 15}},
     {1, 2}},
};

// Each of Needles is found in Text after the one before it, the first after From.
bool InOrder(const std::string &Text, const std::vector<std::string> &Needles, std::size_t From = 0) {
  for (const std::string &Needle : Needles) {
    // A caller may pass npos as From when the heading it looked for is missing; find then gives
    // npos as well and the result is false, not a search from the start.
    From = Text.find(Needle, From);
    if (From == std::string::npos) {
      return false;
    }
    // Moving past the match makes a repeated needle need a second occurrence: two ",mark\r\n" in a
    // list are satisfied only by two rows.
    From += Needle.size();
  }
  return true;
}

class ReportNesting : public ::testing::TestWithParam<NESTING_CASE> {};

// Checks the report's fields first and then the table, trace, picture and CSV made from it, so a
// failure shows whether the tree or a renderer is off.
TEST_P(ReportNesting, IsATreeInOneOrderWithTotalsOfEndedRegions) {
  const NESTING_CASE &Case = GetParam();
  auto Built = Build(Case.Records);
  const REPORT &Report = Built->Report;
  // Has to stop the test, because the loops below index the case's vectors by the report's rows.
  ASSERT_EQ(Report.Count, Case.Order.size());
  for (std::size_t Row = 0; Row < Report.Count; Row++) {
    const REPORT_REGION &Region = Report.Regions[Row];
    EXPECT_EQ(Region.Record->Token, Case.Order[Row]) << "row " << Row;
    EXPECT_EQ(Region.Depth, Case.Depths[Row]) << Case.Order[Row];
    // kReportNoParent is a marker and no row number, so it must be tested before Parent is used as
    // an index.
    const std::string Parent = Region.Parent == kReportNoParent ? "" : Report.Regions[Region.Parent].Record->Token;
    EXPECT_EQ(Parent, Case.Parents[Row]) << Case.Order[Row];
    if (Region.Parent != kReportNoParent) {
      EXPECT_LT(Region.Parent, Row) << "a parent comes before its children";
    }
  }
  // The expected number of tracks is the highest one in the case. A row with 0 has no track and
  // adds none.
  UINT32 Tracks = 0;
  for (std::size_t Row = 0; Row < Report.Count; Row++) {
    EXPECT_EQ(Report.Regions[Row].Track, Case.Tracks[Row]) << Case.Order[Row];
    Tracks = std::max(Tracks, Case.Tracks[Row]);
  }
  EXPECT_EQ(Report.TrackCount, Tracks);
  // Stops the test on a mismatch, as the loop reads Modules up to the expected count.
  ASSERT_EQ(Report.ModuleCount, Case.Totals.size());
  for (std::size_t Index = 0; Index < Case.Totals.size(); Index++) {
    EXPECT_STREQ(*Report.Modules[Index].Name, Case.Totals[Index].Module);
    EXPECT_EQ(Report.Modules[Index].TotalUs, Case.Totals[Index].Us) << Case.Totals[Index].Module;
  }

  // The table, marks.csv and the picture list the regions in that one order, at those depths.
  std::vector<std::string> TableRows;
  std::vector<std::string> SvgBars;
  for (std::size_t Row = 0; Row < Case.Order.size(); Row++) {
    // The spaces on both sides tie the token to the start of a table row and to its full length,
    // so a longer token that begins the same way does not match.
    TableRows.push_back("  " + Case.Order[Row] + " ");
    SvgBars.push_back("<title>" + Case.Order[Row] + " (");
  }
  const std::string Text = Table(Report);
  // The search starts at the end of the column headings, which keeps it from matching text in the
  // lines above the rows.
  EXPECT_TRUE(InOrder(Text, TableRows, Text.find("handle\n"))) << Text;
  ExpectTraceTracks(Report, ::testing::UnitTest::GetInstance()->current_test_info()->name(), Tracks);
  EXPECT_TRUE(InOrder(Svg(Report), SvgBars));
  std::istringstream Lines(Csv(Report));
  std::string Line;
  // Skips the heading line, so the rows that follow line up with Case.Order.
  std::getline(Lines, Line);
  for (std::size_t Row = 0; Row < Case.Order.size(); Row++) {
    ASSERT_TRUE(std::getline(Lines, Line)) << "marks.csv ends before row " << Row;
    std::vector<std::string> Fields;
    std::istringstream Cells(Line);
    // A plain split at commas works only because no token or module in these cases holds one; a
    // quoted field would be cut apart. An empty duration in the middle still yields an empty cell,
    // so a never-ended region has seven fields too.
    for (std::string Cell; std::getline(Cells, Cell, ',');) {
      Fields.push_back(Cell);
    }
    ASSERT_EQ(Fields.size(), 7u) << Line;
    // getline removes the line feed but leaves the carriage return, so this also checks that the
    // row ends in CR LF.
    EXPECT_EQ(Fields[6], "mark\r") << Line;
    EXPECT_EQ(Fields[2], std::to_string(Case.Depths[Row])) << Line;
    EXPECT_EQ(Fields[4], Case.Order[Row]) << Line;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportNesting, ::testing::ValuesIn(kNestingCases), RowName());

// Seeded random logs against plain definitions: the order, the innermost holder as parent, each
// module's union of ended regions, and tracks on which the events nest exactly in microseconds.
TEST(Report, RandomLogsKeepTheTreeTheTotalsAndTheTracks) {
  // The generator's sequence is fixed by the C++ standard, so the round number in a failure
  // message is enough to meet the same log again.
  std::mt19937_64 Random(20261224);
  for (int Round = 0; Round < 300; Round++) {
    std::vector<GAUGE_DATA_ENTRY> Records;
    const int Count = 1 + static_cast<int>(Random() % 40);
    for (int Index = 0; Index < Count; Index++) {
      // Up to 40 records start within 200 ticks, so equal starts, overlaps and nesting come up
      // often. Starts begin at 1 so that the end before a start can be made by subtracting 1.
      const UINT64 Start = 1 + Random() % 200;
      const int Kind = static_cast<int>(Random() % 10);
      // One record in ten, on average, is never ended and one in ten ends a tick before its start;
      // the others last 0 to 119 ticks, so regions of no length occur as well.
      const UINT64 End = Kind == 0 ? 0 : Kind == 1 ? Start - 1 : Start + Random() % 120;
      // With Start 1 and Kind 1 the end comes out as 0, which would read as never ended. It is
      // replaced by Start, which makes that record an ended region of no length.
      Records.push_back(Ticks(("R" + std::to_string(Index)).c_str(), Random() % 2 ? "DrvA" : "DrvB", Start,
                              End == 0 && Kind != 0 ? Start : End));
    }
    auto Built = Build(Records);
    const REPORT &Report = Built->Report;
    // Gives start, end and whether the region is open. An end before the start counts as no length
    // at the start, and the end of an open region is a filler that must be read together with the
    // flag.
    auto Span = [](const REPORT_REGION &Region) {
      const UINT64 Start = Region.Record->StartTimeStamp;
      switch (Region.State) {
        case REGION_STATE::Ended:
          return std::make_tuple(Start, Region.Record->EndTimeStamp, false);
        case REGION_STATE::NeverEnded:
          return std::make_tuple(Start, ~0ULL, true);
        default:
          return std::make_tuple(Start, Start, false);
      }
    };
    // An open region holds whatever starts at or after it, and an ended one can never hold an open
    // one. Shared edges count as inside, so two equal spans hold each other; that is why the
    // search below looks only at earlier rows.
    auto Holds = [&](const REPORT_REGION &Outer, const REPORT_REGION &Inner) {
      const auto [OuterStart, OuterEnd, OuterOpen] = Span(Outer);
      const auto [InnerStart, InnerEnd, InnerOpen] = Span(Inner);
      return OuterStart <= InnerStart && (OuterOpen || (!InnerOpen && OuterEnd >= InnerEnd));
    };
    for (std::size_t Row = 0; Row < Report.Count; Row++) {
      const REPORT_REGION &Region = Report.Regions[Row];
      if (Row != 0) {
        const auto [PreviousStart, PreviousEnd, PreviousOpen] = Span(Report.Regions[Row - 1]);
        const auto [Start, End, Open] = Span(Region);
        // At equal starts a never-ended region counts as longer than an ended one; two ended ones
        // compare by their ends.
        const bool Longer = PreviousOpen != Open ? PreviousOpen : !Open && PreviousEnd > End;
        // For two open regions the ends say nothing, so they are taken as equal in length and the
        // smaller Key must come first.
        const bool SameLength = PreviousOpen == Open && (Open || PreviousEnd == End);
        ASSERT_TRUE(PreviousStart < Start ||
                    (PreviousStart == Start && (Longer || (SameLength && Report.Regions[Row - 1].Key < Region.Key))))
            << "round " << Round << " row " << Row;
      }
      // The last earlier row that holds this one wins. As rows are sorted by start and then
      // longest first, that is the holder that begins latest, or the shorter one among equal
      // starts.
      UINT32 Innermost = kReportNoParent;
      for (std::size_t Earlier = 0; Earlier < Row; Earlier++) {
        if (Holds(Report.Regions[Earlier], Region)) {
          Innermost = static_cast<UINT32>(Earlier);
        }
      }
      ASSERT_EQ(Region.Parent, Innermost) << "round " << Round << " row " << Row;
      // The parent's depth was itself checked on an earlier pass, since a parent's row is lower,
      // so depths are confirmed from the top level down.
      ASSERT_EQ(Region.Depth, Innermost == kReportNoParent ? 0 : Report.Regions[Innermost].Depth + 1);
    }
    // The totals cover the module's ended regions in the microseconds the regions show, each
    // stamp rounded from the earliest start.
    UINT64 Origin = ~0ULL;
    // Never-ended records and those with an end before their start take part as well: their starts
    // can be the earliest, although they add nothing to the totals.
    for (const GAUGE_DATA_ENTRY &Record : Records) {
      Origin = std::min(Origin, Record.StartTimeStamp);
    }
    for (std::size_t Module = 0; Module < Report.ModuleCount; Module++) {
      std::vector<std::pair<UINT64, UINT64>> Ended;
      for (const GAUGE_DATA_ENTRY &Record : Records) {
        if (std::strcmp(Record.Module, *Report.Modules[Module].Name) == 0 && Record.EndTimeStamp != 0 &&
            Record.EndTimeStamp >= Record.StartTimeStamp) {
          // Both stamps are converted first and subtracted later. From 1 to 30 ticks after the
          // origin this gives 0 to 15, so 15 microseconds, where converting the difference of 29
          // ticks would give 14 and disagree with the times shown.
          Ended.emplace_back(ReportTicksToMicroseconds(Record.StartTimeStamp - Origin, kFrequency),
                             ReportTicksToMicroseconds(Record.EndTimeStamp - Origin, kFrequency));
        }
      }
      std::sort(Ended.begin(), Ended.end());
      UINT64 Covered = 0;
      UINT64 Until = 0;
      // Walks the sorted spans with Until as the furthest end so far and adds only what lies
      // beyond it: 0 to 10 and 5 to 15 add 10 and then 5. The comparison comes before the
      // subtraction because a span inside an earlier one would make the unsigned result wrap.
      for (const auto &[Start, End] : Ended) {
        Covered += End > std::max(Start, Until) ? End - std::max(Start, Until) : 0;
        Until = std::max(Until, End);
      }
      ASSERT_EQ(Report.Modules[Module].TotalUs, Covered) << "round " << Round;
    }
    // For each track, a stack of the events still open at the current row, as start and end in
    // microseconds.
    std::map<UINT32, std::vector<std::pair<UINT64, UINT64>>> Open;
    for (std::size_t Row = 0; Row < Report.Count; Row++) {
      const REPORT_REGION &Region = Report.Regions[Row];
      ASSERT_EQ(Region.Track == 0, Region.State == REGION_STATE::EndBeforeStart);
      if (Region.Track == 0) {
        continue;
      }
      auto &Stack = Open[Region.Track];
      // Events that are over by this start are taken off, except one that began in the same
      // microsecond. A region of no length thus stays on the stack, and a longer one after it on
      // the same track fails the end check: 0 to 0 cannot hold 0 to 15.
      while (!Stack.empty() && Stack.back().second <= Region.StartUs && Stack.back().first < Region.StartUs) {
        Stack.pop_back();
      }
      if (!Stack.empty()) {
        // What is left on top must enclose this region completely; a partial overlap on one track
        // fails one of these two checks.
        ASSERT_LE(Stack.back().first, Region.StartUs) << "round " << Round << " row " << Row;
        ASSERT_GE(Stack.back().second, Region.EndUs) << "round " << Round << " row " << Row;
      }
      Stack.emplace_back(Region.StartUs, Region.EndUs);
    }
  }
}

// Times since reset, shown only where the counter can have started at reset: a first mark at
// most ten minutes after the counter's 0, in a log stamped by the counter.
struct RESET_CASE {
  const char *Name;
  std::vector<GAUGE_DATA_ENTRY> Records;
  bool Judged;  // the stamps are the counter's own (the firmware report), not another report's times
  bool SinceReset;
  // With an empty Line the test also requires that the word "reset" appears nowhere in the table.
  const char *Line;    // the table's line about it, "" for none
  const char *Second;  // the second row's time since reset, when shown
};

constexpr UINT64 kTicksPerSecond = kFrequency;

// The limit is inclusive: 600 seconds are 1,200,000,000 ticks and still count, while two ticks
// more, one microsecond, do not. A first stamp of 0 is valid and reads as 0.000 ms. The second
// row's value comes straight from its stamp: 7 seconds give 7000.000.
const RESET_CASE kResetCases[] = {
    {"a first mark seconds after reset",
     {Ticks("Dxe", "M", 5 * kTicksPerSecond, 6 * kTicksPerSecond), Ticks("Shell", "M", 7 * kTicksPerSecond, 0)},
     true,
     true,
     "First record at 5000.000 ms since reset\n",
     "7000.000"},
    {"the counter at 0",
     {Ticks("Dxe", "M", 0, 20), Ticks("Shell", "M", 2000, 3000)},
     true,
     true,
     "First record at 0.000 ms since reset\n",
     "1.000"},
    {"ten minutes after reset",
     {Ticks("Late", "M", 600 * kTicksPerSecond, 601 * kTicksPerSecond),
      Ticks("Later", "M", 602 * kTicksPerSecond, 603 * kTicksPerSecond)},
     true,
     true,
     "First record at 600000.000 ms since reset\n",
     "602000.000"},
    {"a microsecond more",
     {Ticks("Late", "M", 600 * kTicksPerSecond + 2, 601 * kTicksPerSecond)},
     true,
     false,
     "Times from the first record: the counter read 600.000 s there, later than a boot from reset reaches its marks\n",
     ""},
    {"stamps a caller gave",
     {Ticks("Given", "M", 0x1122334455667788ULL, 0x1122334455667799ULL)},
     true,
     false,
     "Times from the first record: the counter read 617302808218.254 s there, later than a boot from reset reaches its "
     "marks\n",
     ""},
    {"times from another report", {Ticks("Dxe", "M", 5, 6)}, false, false, "", ""},
    {"an empty log", {}, true, false, "", ""},
};

class ReportSinceReset : public ::testing::TestWithParam<RESET_CASE> {};

TEST_P(ReportSinceReset, IsShownWhereTheCounterStartedAtReset) {
  const RESET_CASE &Case = GetParam();
  auto Built = Build(Case.Records);
  // Judging is a separate step after the build. Without it SinceReset stays FALSE even for stamps
  // as low as 5 and 6 ticks, which is what the row with another report's times expects.
  if (Case.Judged) {
    ReportJudgeResetOrigin(Built->Report);
  }
  EXPECT_EQ(Built->Report.SinceReset != FALSE, Case.SinceReset);
  const std::string Text = Table(Built->Report);
  const std::size_t Rows = Text.find("Per module");
  if (*Case.Line != '\0') {
    EXPECT_NE(Text.find(Case.Line), std::string::npos) << Text;
  }
  // Checks both ways: a log with a line about reset must mention it, and one without must not
  // contain the word at all.
  EXPECT_EQ(Text.find("reset") != std::string::npos, *Case.Line != '\0') << Text;
  EXPECT_EQ(Text.find("since reset ms\n") != std::string::npos, Case.SinceReset) << Text;
  if (*Case.Second != '\0') {
    // From the inside out: find the end of the column headings, step to the first row, find its
    // end and step to the second row. The column is the last one, so its value is what follows the
    // row's last space.
    const std::size_t Second = Text.find('\n', Text.find('\n', Text.find("since reset ms\n")) + 1) + 1;
    const std::string Row = Text.substr(Second, Text.find('\n', Second) - Second);
    EXPECT_EQ(Row.substr(Row.rfind(' ') + 1), Case.Second) << Text;
    // Makes sure the row found belongs to the list of regions and not to the module section after
    // it.
    EXPECT_LT(Second, Rows);
  }
  // The picture and the trace have to agree with the table: they give times since reset in exactly
  // the same cases.
  EXPECT_EQ(Svg(Built->Report).find("since reset") != std::string::npos, Case.SinceReset);
  EXPECT_EQ(Trace(Built->Report).find("\"firstSinceResetUs\":") != std::string::npos, Case.SinceReset);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportSinceReset, ::testing::ValuesIn(kResetCases), RowName());

// Multiplying the largest stamp by a million before dividing would not fit in 64 bits, so the rows
// with ~0ULL catch such arithmetic. The result is cut, not rounded: 2245 ticks at 2246 MHz are
// 0.9996 microseconds and give 0.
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
  // Zero and the values just outside both limits; the limits themselves are served, as the test
  // above shows.
  for (UINT64 Frequency : {0ULL, kReportMinimumFrequencyHz - 1, kReportMaximumFrequencyHz + 1}) {
    EXPECT_EQ(ReportBuild(Report, &Record, 1, Regions, Modules, Frequency, kCounts), EFI_INVALID_PARAMETER);
  }
  // A null record pointer is refused when the count is not 0, also at a valid frequency.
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
  // A zeroed buffer of the recorder's text size, copied one byte short, so the field is read from
  // the same kind of storage as a record's token.
  CHAR8 Stored[PERFORMANCE_STRING_SIZE] = {};
  std::strncpy(Stored, GetParam().Stored, sizeof(Stored) - 1);
  REPORT_TEXT Field;
  Field.AddCsv(Stored);
  // The result is taken by its Length, so stray text after the end of the field would not be
  // hidden or included by chance.
  EXPECT_EQ(std::string(Field.Text, Field.Length), GetParam().Field);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReportCsvField, ::testing::ValuesIn(kCsvFieldCases), RowName());

// The whole text is compared, which fixes the column order, the 16 upper-case hex digits of the
// handle and the two commas in a row that leave a never-ended region's duration empty, not 0.
TEST(Report, ACsvRowEndsInCrLfWithTheDurationEmptyWhenNotEnded) {
  auto Built = Build({Region(1, "a,b", "M", 0, 1), Region(0x2A, "T", "N", 2, kNever)});
  EXPECT_EQ(Csv(Built->Report),
            "start_us,duration_us,depth,module,token,handle,kind\r\n"
            "0,1,0,M,\"a,b\",0x0000000000000001,mark\r\n"
            "2,,0,N,T,0x000000000000002A,mark\r\n");
}

// ---- The picture through real tools: xmllint (libxml2-utils) and rsvg-convert (librsvg2-bin).

// Width and height from the PNG's IHDR chunk.
std::pair<UINT32, UINT32> PngSize(const std::filesystem::path &Png) {
  const std::string Bytes = ReadFile(Png);
  // A PNG has an 8-byte signature, then the first chunk's length and type, so its width is at byte
  // 16 and its height at 20, and 24 bytes are needed. A missing file reads as empty and gives 0 by
  // 0, which matches no picture.
  if (Bytes.size() < 24 || Bytes.compare(1, 3, "PNG") != 0) {
    return {0, 0};
  }
  auto Big = [&](std::size_t At) {
    // The numbers are big-endian. The cast to UINT8 comes before the widening, because a plain
    // char above 0x7F may be negative and would set all the higher bits.
    return static_cast<UINT32>(static_cast<UINT8>(Bytes[At]) << 24 | static_cast<UINT8>(Bytes[At + 1]) << 16 |
                               static_cast<UINT8>(Bytes[At + 2]) << 8 | static_cast<UINT8>(Bytes[At + 3]));
  };
  return {Big(16), Big(20)};
}

void ExpectParsedAndDrawn(const REPORT &Report, const std::string &Name) {
  const std::filesystem::path Svg = OutputDirectory() / (Name + ".svg");
  const std::filesystem::path Png = OutputDirectory() / (Name + ".png");
  // The local path named Svg hides the function, hence the leading colons.
  WriteFile(Svg, ::Svg(Report));
  // Removes the picture of an earlier run, so that a converter that wrote nothing cannot pass on
  // an old file.
  std::filesystem::remove(Png);
  EXPECT_EQ(Run("xmllint --noout '" + Svg.string() + "'"), 0) << "not well-formed XML: " << Svg;
  // Stops here on failure, as there would be no picture to measure. The size check after it
  // compares what was really drawn with what ReportSvgSize promises.
  ASSERT_EQ(Run("rsvg-convert -o '" + Png.string() + "' '" + Svg.string() + "'"), 0) << "rsvg-convert failed: " << Svg;
  const REPORT_SVG_SIZE Size = ReportSvgSize(Report);
  EXPECT_EQ(PngSize(Png), std::make_pair(Size.Width, Size.Height)) << Png;
}

// The temporary that Build returns lives until the whole call is over, so the reference to its
// Report stays valid throughout.
TEST(Report, TheFixedLogsPictureParsesAndDraws) { ExpectParsedAndDrawn(Build(FixedLog())->Report, "fixed"); }

TEST(Report, AnEmptyLogStillGivesATableAFileAndAPicture) {
  auto Built = Build({});
  // rfind with position 0 can match only at the very start, so the result 0 means that the text
  // begins with this line.
  EXPECT_EQ(Table(Built->Report).rfind("Boot timeline: 0 regions, counter at 2.000 MHz", 0), 0u);
  EXPECT_EQ(Csv(Built->Report), "start_us,duration_us,depth,module,token,handle,kind\r\n");
  ExpectParsedAndDrawn(Built->Report, "empty");
}

// With samples, an image's bar and slice are its sampled time, and the legend says so.
TEST(Report, ImagesWithSamplesShowTheirSampledTime) {
  auto Built = Build({Region(1, "LoadImage", "First", 0, 0), Region(2, "LoadImage", "Second", 1000, 1000),
                      Region(3, "T", "M", 0, 3000)},
                     kCounts, kFrequency, {REPORT_KIND::ImageLoaded, REPORT_KIND::ImageLoaded, REPORT_KIND::Mark});
  REPORT &Report = Built->Report;
  // SampledUs is indexed by the report's rows, not by the log's order, so it can be filled only
  // after the build. The vector must outlive the rendering, since the report gets only its
  // address.
  std::vector<UINT64> Sampled(Report.Count, 0);
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    if (Report.Regions[Index].Kind == REPORT_KIND::ImageLoaded) {
      // Picks the value by module name so that it does not depend on which row an image landed in:
      // 250 microseconds must show as 0.250 ms and 1500 as 1.500 ms.
      Sampled[Index] = std::strcmp(Report.Regions[Index].Record->Module, "First") == 0 ? 250 : 1500;
    }
  }
  Report.SampledUs = Sampled.data();
  const std::string Picture = Svg(Report);
  EXPECT_TRUE(InOrder(
      Picture, {">images: sampled time (2)</text>", "each bar its sampled time", "<title>First loaded at 0.000 ms",
                "0.250 ms sampled</title>", "<title>Second loaded at 1.000 ms", "1.500 ms sampled</title>"}))
      << Picture;
  const std::string Json = Trace(Report);
  EXPECT_TRUE(InOrder(Json, {"\"name\":\"First\",\"cat\":\"image\"", "\"sampledUs\":250}",
                             "\"name\":\"Second\",\"cat\":\"image\"", "\"sampledUs\":1500}"}))
      << Json;
}

// The picture keeps to its height whatever the log holds, and says what it did not draw.
TEST(Report, ThePictureKeepsToItsHeightForAnyLog) {
  // Each shape stretches one thing that could make the picture grow, and Says is the text that
  // must account for what was summed up or left out. Modules must not be 0 while there are marks,
  // as it is used as a divisor.
  const struct {
    const char *Name;
    std::size_t Marks;
    std::size_t Modules;
    std::size_t Images;
    std::size_t NestedConnects;
    const char *Says;
  } kShapes[] = {
      {"marks by the thousand", 5000, 1, 0, 0, " more marks, not drawn"},
      {"a module each", 3000, 3000, 0, 0, " more modules</text>"},
      {"connects nested deep", 10, 1, 3, 500, "500 connects"},
      {"images by the thousand", 10, 1, 5000, 10, "Images loaded: 5000"},
  };
  for (const auto &Shape : kShapes) {
    SCOPED_TRACE(Shape.Name);
    std::vector<GAUGE_DATA_ENTRY> Records;
    std::vector<REPORT_KIND> Kinds;
    for (std::size_t Index = 0; Index < Shape.Marks; Index++) {
      const std::string Module = "Module" + std::to_string(Index % Shape.Modules);
      // Marks last 5 microseconds and start every 10, so they never overlap and stay at the top
      // level.
      Records.push_back(Region(1, "T", Module.c_str(), 10 * Index, 10 * Index + 5));
      Kinds.push_back(REPORT_KIND::Mark);
    }
    for (std::size_t Index = 0; Index < Shape.Images; Index++) {
      Records.push_back(Region(2, "LoadImage", ("Image" + std::to_string(Index)).c_str(), 3 * Index, 3 * Index));
      Kinds.push_back(REPORT_KIND::ImageLoaded);
    }
    for (std::size_t Index = 0; Index < Shape.NestedConnects; Index++) {
      // Each connect starts one microsecond later and ends one earlier than the one before, so 500
      // of them nest to a depth of 499.
      Records.push_back(Region(3, "ConnectController", "PciRoot(0x0)", 20000 + Index, 90000 - Index));
      Kinds.push_back(REPORT_KIND::ControllerConnected);
    }
    auto Built = Build(Records, kCounts, kFrequency, Kinds);
    const std::string Picture = Svg(Built->Report);
    const REPORT_SVG_SIZE Size = ReportSvgSize(Built->Report);
    EXPECT_LE(Size.Height, 1600u);
    // The height written in the file must be the one ReportSvgSize computes, as a caller may use
    // either.
    EXPECT_NE(Picture.find("height=\"" + std::to_string(Size.Height) + "\""), std::string::npos);
    EXPECT_NE(Picture.find(Shape.Says), std::string::npos);
  }
}

// Every byte a driver could put in a token or module, in the picture: still well-formed.
TEST(Report, EveryByteInTheTextStillGivesWellFormedXml) {
  std::vector<GAUGE_DATA_ENTRY> Records;
  // Nine records of 31 consecutive values make 279 in a row, more than the 255 that exist, so each
  // byte value from 1 to 255 occurs.
  for (unsigned First = 1; First < 256; First += 31) {
    GAUGE_DATA_ENTRY Entry = Region(First, "", "", First, First + 10);
    for (unsigned Index = 0; Index < 31; Index++) {
      // The remainder plus 1 stays within 1 to 255, so no zero byte cuts the text short. Module
      // runs through the same values downwards, which pairs different bytes in one tooltip.
      Entry.Token[Index] = static_cast<CHAR8>((First + Index) % 255 + 1);
      Entry.Module[Index] = static_cast<CHAR8>(255 - (First + Index) % 255);
    }
    Records.push_back(Entry);
  }
  ExpectParsedAndDrawn(Build(Records)->Report, "every-byte");

  // The longest escaped text, in every kind and in a region never ended, where a tooltip says
  // the most.
  GAUGE_DATA_ENTRY Quotes = Region(1, "", "", 0, kNever);
  // Fills 31 bytes with a character that XML has to escape and leaves the terminator that Region
  // put after them.
  std::memset(Quotes.Token, '"', 31);
  std::memset(Quotes.Module, '"', 31);
  std::vector<GAUGE_DATA_ENTRY> Longest;
  std::vector<REPORT_KIND> Kinds;
  for (REPORT_KIND Kind :
       {REPORT_KIND::Mark, REPORT_KIND::ImageLoaded, REPORT_KIND::ImageStarted, REPORT_KIND::ControllerConnected}) {
    Longest.push_back(Quotes);
    Kinds.push_back(Kind);
  }
  // The only record here with an end; it gives the log a length of 5000 microseconds for the
  // never-ended ones to be drawn against.
  Longest.push_back(Region(2, "T", "M", 0, 5000));
  Kinds.push_back(REPORT_KIND::ImageStarted);
  ExpectParsedAndDrawn(Build(Longest, kCounts, kFrequency, Kinds)->Report, "longest-text");
}

// 512 regions, as a full shipped log holds: eight modules, each an outer region around stages.
TEST(Report, AFullLogOf512RegionsStillDraws) {
  std::vector<GAUGE_DATA_ENTRY> Records;
  UINT64 Us = 0;
  for (unsigned Module = 0; Module < 8; Module++) {
    const std::string Name = "Dxe" + std::to_string(Module) + "Driver";
    const UINT64 OuterStart = Us;
    // Keeps an index and not a reference, because the push_back calls below may move the vector's
    // contents.
    const std::size_t Outer = Records.size();
    // Put in as a placeholder so that the outer region is logged before its stages; its end is
    // known only after the loop and the record is then replaced.
    Records.push_back(Region(Module, "Start", Name.c_str(), Us, 0));
    for (unsigned Stage = 0; Stage < 63; Stage++) {
      // Lengths run from 100 to 999 microseconds and vary with both stage and module. They never
      // reach 0, so each stage is a real bar.
      const UINT64 Length = 100 + (Stage * 37 + Module * 11) % 900;
      Records.push_back(Region(Module, ("Stage" + std::to_string(Stage)).c_str(), Name.c_str(), Us, Us + Length));
      Us += Length + 20;
    }
    Records[Outer] = Region(Module, "Start", Name.c_str(), OuterStart, Us);
    // The gap keeps the next module's outer region from touching this one, and the eight stay side
    // by side at the top level.
    Us += 200;
  }
  ASSERT_EQ(Records.size(), 512u);
  auto Built = Build(Records);
  for (std::size_t Index = 0; Index < Records.size(); Index++) {
    // Each module fills 64 rows, the outer region first: it shares its start with Stage0 but is
    // longer, so it sorts ahead and all 63 stages are its children.
    EXPECT_EQ(Built->Regions[Index].Depth, Index % 64 == 0 ? 0u : 1u) << Index;
  }
  ExpectParsedAndDrawn(Built->Report, "full-512");
}

// What the recorder sees of the firmware's own boot beside the marks: images loaded, starts and
// connects, each kind a section and a tree of its own, marks first.
struct KIND_RECORD {
  REPORT_KIND Kind;
  GAUGE_DATA_ENTRY Record;
};

std::vector<KIND_RECORD> BootWithRecords() {
  // A load is a moment and not a span, so start and end are equal. Us must not be 0, as Region
  // would then leave the record without an end.
  auto Point = [](const char *Image, UINT64 Us) { return Region(0x10, "LoadImage", Image, Us, Us); };
  // Listed as a boot would log them, with the kinds mixed, so the sections expected below come
  // from the report's sorting and not from the input.
  return {
      {REPORT_KIND::ImageLoaded, Point("ZelmoPerformanceMeasurementDxe", 1000)},
      {REPORT_KIND::ImageStarted, Region(0x11, "StartImage", "ZelmoPerformanceMeasurementDxe", 1100, 1500)},
      {REPORT_KIND::ImageLoaded, Point("Shell", 3000)},
      {REPORT_KIND::ImageStarted, Region(0x12, "StartImage", "Shell", 3100, kNever)},
      {REPORT_KIND::ControllerConnected, Region(0x13, "ConnectController", "PciRoot(0x0)/Pci(0x1F,0x2)", 3200, 4000)},
      {REPORT_KIND::ControllerConnected, Region(0x14, "ConnectController", "...x2)/Sata(0x0,0xFFFF,0x0)", 3300, 3900)},
      {REPORT_KIND::ImageLoaded, Point("ZelmoSampleClient", 5000)},
      {REPORT_KIND::ImageStarted, Region(0x15, "StartImage", "ZelmoSampleClient", 5100, 6000)},
      {REPORT_KIND::Mark, Region(0x15, "SampleWork", "ZelmoSampleClient", 5200, 5900)},
      {REPORT_KIND::Mark, Region(0x15, "Stage5ms", "ZelmoSampleClient", 5300, 5400)},
  };
}

TEST(Report, BootRecordsAreSectionsOfTheirOwnAfterTheMarks) {
  std::vector<GAUGE_DATA_ENTRY> Records;
  std::vector<REPORT_KIND> Kinds;
  // Splits the pairs into the two parallel arrays that Build takes; an entry's record and kind
  // must keep the same index.
  for (const KIND_RECORD &Entry : BootWithRecords()) {
    Records.push_back(Entry.Record);
    Kinds.push_back(Entry.Kind);
  }
  auto Built = Build(Records, kCounts, kFrequency, Kinds);
  ReportJudgeResetOrigin(Built->Report);
  const REPORT &Report = Built->Report;

  // Marks first, each kind in its own order and tree: the stage under the client's outer region,
  // which no StartImage takes as its child; the client's start under the shell's, still open.
  const struct {
    const char *Token;
    const char *Module;
    REPORT_KIND Kind;
    UINT32 Depth;
  } kRows[] = {
      {"SampleWork", "ZelmoSampleClient", REPORT_KIND::Mark, 0},
      {"Stage5ms", "ZelmoSampleClient", REPORT_KIND::Mark, 1},
      {"LoadImage", "ZelmoPerformanceMeasurementDxe", REPORT_KIND::ImageLoaded, 0},
      {"LoadImage", "Shell", REPORT_KIND::ImageLoaded, 0},
      {"LoadImage", "ZelmoSampleClient", REPORT_KIND::ImageLoaded, 0},
      {"StartImage", "ZelmoPerformanceMeasurementDxe", REPORT_KIND::ImageStarted, 0},
      {"StartImage", "Shell", REPORT_KIND::ImageStarted, 0},
      {"StartImage", "ZelmoSampleClient", REPORT_KIND::ImageStarted, 1},
      {"ConnectController", "PciRoot(0x0)/Pci(0x1F,0x2)", REPORT_KIND::ControllerConnected, 0},
      {"ConnectController", "...x2)/Sata(0x0,0xFFFF,0x0)", REPORT_KIND::ControllerConnected, 1},
  };
  // Stops the test on a mismatch, because the loop reads kRows by the report's rows.
  ASSERT_EQ(Report.Count, std::size(kRows));
  for (std::size_t Row = 0; Row < Report.Count; Row++) {
    EXPECT_STREQ(Report.Regions[Row].Record->Token, kRows[Row].Token) << Row;
    EXPECT_STREQ(Report.Regions[Row].Record->Module, kRows[Row].Module) << Row;
    EXPECT_EQ(Report.Regions[Row].Kind, kRows[Row].Kind) << Row;
    EXPECT_EQ(Report.Regions[Row].Depth, kRows[Row].Depth) << Row;
  }
  // Only the marks make modules and their totals.
  ASSERT_EQ(Report.ModuleCount, 1u);
  // 5900 - 5200 = 700 microseconds for SampleWork. Stage5ms lies inside it and adds nothing, and
  // the client's StartImage of 900 is not counted although it names the same module.
  EXPECT_EQ(Report.Modules[0].TotalUs, 700u);

  const std::string Text = Table(Report);
  EXPECT_EQ(Text.rfind("Boot timeline: 2 regions, ", 0), 0u) << Text;
  // Loads at 1000, 3000 and 5000 are 2.000 ms apart, which gives the first two their times; the
  // third has no load after it and is marked "last".
  EXPECT_TRUE(InOrder(Text, {"  SampleWork ", "  Stage5ms ", "Images loaded: 3, in load order\n",
                             "until the next dispatch", "2.000 ms  ZelmoPerformanceMeasurementDxe", "2.000 ms  Shell",
                             "last  ZelmoSampleClient", "Starts through gBS->StartImage: 3\n", "not ended",
                             "Connects through gBS->ConnectController: 2\n", "controller", "    ...x2)/Sata"}))
      << Text;
  const std::string Marks = Csv(Report);
  // The repeated needles count the rows of each kind: two marks, three images, three starts and
  // two connects, in that order.
  EXPECT_TRUE(InOrder(Marks, {",kind\r\n", ",mark\r\n", ",mark\r\n", ",image\r\n", ",image\r\n", ",image\r\n",
                              ",start\r\n", ",start\r\n", ",start\r\n", ",connect\r\n", ",connect\r\n"}))
      << Marks;
  // The picture: every kind counted in the title, the legend saying what an image's bar is, the
  // marks first in the file, then the lanes of the phases, the images, the connects and the starts.
  const std::string Picture = Svg(Report);
  // Times count from the first load at 1000. The latest end is 6000, so the boot spans 5.000 ms.
  // The dispatch phase runs until the shell starts at 3100, which is 2.100 ms, and the last
  // image's bar runs from 4.000 ms to the end, 1.000 ms.
  EXPECT_TRUE(InOrder(Picture, {"Boot timeline: 2 marks, 3 images loaded, 3 starts and 2 connects over 5.000 ms",
                                ">images: time until the next load (3)</text>",
                                ">ConnectController (2)</text>",
                                ">StartImage (3)</text>",
                                ">ZelmoSampleClient (2)</text>",
                                ">Marks: 2</text>",
                                "<title>SampleWork (ZelmoSampleClient) 0.700 ms, from ",
                                "<title>Stage5ms (",
                                ">Phases of the boot</text>",
                                "<title>DXE dispatch 2.100 ms, from 0.000 ms",
                                "<title>the boot program not ended, from 2.100 ms",
                                "<title>ZelmoPerformanceMeasurementDxe loaded at 0.000 ms",
                                "2.000 ms until the next load</title>",
                                "<title>Shell loaded at 2.000 ms",
                                "<title>ZelmoSampleClient loaded at 4.000 ms",
                                "1.000 ms until the next load</title>",
                                ">Connects through gBS-&gt;ConnectController: 2</text>",
                                "<title>PciRoot(0x0)/Pci(0x1F,0x2) 0.800 ms",
                                ">PciRoot(0x0)/Pci(0x1F,0x2) 0.800 ms</text>",
                                ">Starts through gBS-&gt;StartImage: 3</text>",
                                "<title>ZelmoPerformanceMeasurementDxe 0.400 ms",
                                "<title>Shell not ended"}))
      << Picture;
  ExpectParsedAndDrawn(Report, "boot-records");

  // boot.json: every kind on tracks of its own in the order the picture shows them, the images as
  // bars until the next load with the loads as instants above them, each slice named by what it is.
  const std::string Json = Trace(Report);
  // Four tracks hold bars: images, connects, starts and marks, each nesting on a single track. The
  // track of image loads is named as well but holds instants.
  EXPECT_EQ(CheckTraceTracks(Json, "boot-records", "--tracks 4"), 0);
  EXPECT_TRUE(InOrder(Json, {"{\"name\":\"Image loads\"}", "{\"name\":\"Images\"}", "{\"name\":\"Connects\"}",
                             "{\"name\":\"Starts\"}", "{\"name\":\"Marks\"}"}))
      << Json;
  // The shell's image bar runs from its load at 3000 to the next at 5000, so it starts at 2000 and
  // lasts 2000. Its start at 3100 never ended, so the slice runs from 2100 to the end of the boot
  // at 5000, which is 2900.
  EXPECT_TRUE(
      InOrder(Json, {"{\"ph\":\"i\",\"s\":\"t\",\"pid\":1,\"tid\":1,\"name\":\"Shell\",\"cat\":\"load\",\"ts\":2000,",
                     "\"tid\":2,\"name\":\"Shell\",\"cat\":\"image\",\"ts\":2000,\"dur\":2000,",
                     "\"name\":\"PciRoot(0x0)/Pci(0x1F,0x2)\",\"cat\":\"connect\"",
                     "\"name\":\"Shell\",\"cat\":\"start\",\"ts\":2100,\"dur\":2900,",
                     "\"name\":\"SampleWork (ZelmoSampleClient)\",\"cat\":\"mark\""}))
      << Json;
  // The searches above show what matters and where it breaks; these comparisons also catch a
  // change in wording, spacing or numbers that the searches skip over.
  ExpectSameAsCommitted(Text, "boot-records-table.txt");
  ExpectSameAsCommitted(Marks, "boot-records-marks.csv");
  ExpectSameAsCommitted(Json, "boot-records-boot.json");
}

}  // namespace
