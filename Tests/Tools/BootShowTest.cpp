// zelmo-boot show: the report's table and picture of a boot read back, through filters that keep
// the boot's own times and depths; and output files that are whole or not there.
#include "BootFiles.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Everything holds Init (which holds Inner) and Work; Shell starts late and never ends.
const std::vector<CSV_REGION> kBoot = {
    {"Platform", "Everything", 0, 10000, 0}, {"Drv", "Init", 1000, 2000, 1},     {"Drv", "Inner", 1500, 100, 2},
    {"Other", "Work", 5000, 4000, 1},        {"Platform", "Shell", 9500, -1, 0},
};
// Listed in the order the table prints them. The test walks this list and asks that each token it
// finds lies after the one before, so a region added to kBoot needs its token here at the same
// place.
const char *const kTokens[] = {"Everything", "Init", "Inner", "Work", "Shell"};

// One set of options and what the table must then hold. Tokens of kTokens that are missing from
// Shown must be absent from the output, so a row checks what a filter drops as well as what it
// keeps.
struct SHOW_ROW {
  const char *Name;
  std::vector<std::string> Options;
  std::vector<std::string> Shown;  // tokens, in the table's order
  std::vector<std::string> Lines;  // whole table lines that must be there
};

// Shell starts at 9500 and the boot ends with Everything at 10000, so it counts as 500 long: it
// passes a minimum of 500 and fails one of 2000. A window keeps what overlaps it: from 4000 to
// 6000 drops Init (1000 to 3000) and keeps Work (5000 to 9000). With a module filter the expected
// Init line starts its module two columns further left than without one, since Everything is no
// longer shown above it.
const std::vector<SHOW_ROW> kRows = {
    {"no filter", {}, {"Everything", "Init", "Inner", "Work", "Shell"}, {}},
    {"minimum duration keeps the depth",
     {"--min-duration", "2000"},
     {"Everything", "Init", "Work"},
     {"     1.000        2.000    Drv       Init"}},
    {"a region never ended lasts to the end", {"--min-duration", "500"}, {"Everything", "Init", "Work", "Shell"}, {}},
    {"one module, at its own nesting and its own times",
     {"--module", "Drv"},
     {"Init", "Inner"},
     {"     1.000        2.000  Drv       Init ", "     1.500        0.100    Drv     Inner"}},
    {"two modules", {"--module", "Drv", "--module=Other"}, {"Init", "Inner", "Work"}, {}},
    {"a module that is not there", {"--module", "None"}, {}, {"Boot timeline: 0 regions"}},
    {"top level only", {"--max-depth", "0"}, {"Everything", "Shell"}, {}},
    {"depth one", {"--max-depth", "1"}, {"Everything", "Init", "Work", "Shell"}, {}},
    {"a window", {"--from", "4000", "--to", "6000"}, {"Everything", "Work"}, {"     5.000        4.000    Other"}},
    {"a window from a time on", {"--from", "9200"}, {"Everything", "Shell"}, {}},
    {"a window to a time", {"--to", "1200"}, {"Everything", "Init"}, {}},
    {"every filter at once",
     {"--min-duration", "150", "--module", "Drv", "--max-depth", "1", "--to", "1600"},
     {"Init"},
     {}},
};

class BootShow : public ::testing::TestWithParam<SHOW_ROW> {};

TEST_P(BootShow, ShowsTheRegionsThatPass) {
  const SHOW_ROW &Row = GetParam();
  BootFolder Folder;
  std::vector<std::string> Arguments = {"show", Folder.Write("marks.csv", CsvOf(kBoot))};
  Arguments.insert(Arguments.end(), Row.Options.begin(), Row.Options.end());
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(Arguments, Io), 0) << Io.Err;
  EXPECT_TRUE(Io.Err.empty()) << Io.Err;
  const std::string Count = std::to_string(Row.Shown.size());
  // A search backwards from position 0 can match only at position 0, so this asks that the output
  // begins with the count. One region shown expects the singular.
  EXPECT_EQ(Io.Out.rfind("Boot timeline: " + Count + (Row.Shown.size() == 1 ? " region" : " regions"), 0), 0u)
      << Io.Out;
  std::size_t Previous = 0;
  for (const char *Token : kTokens) {
    const bool Wanted = std::find(Row.Shown.begin(), Row.Shown.end(), Token) != Row.Shown.end();
    // The spaces on both sides make the token match as a whole word, so it is not found inside a
    // longer one.
    const std::size_t At = Io.Out.find(std::string(" ") + Token + " ");
    EXPECT_EQ(At != std::string::npos, Wanted) << Token << "\n" << Io.Out;
    if (Wanted && At != std::string::npos) {
      // Previous starts at 0, which the first token passes because the heading stands before it.
      // Each later token must then be found further on, which proves the order.
      EXPECT_GT(At, Previous) << Token << " out of order\n" << Io.Out;
      Previous = At;
    }
  }
  for (const std::string &Line : Row.Lines) {
    EXPECT_NE(Io.Out.find(Line), std::string::npos) << "no \"" << Line << "\" in\n" << Io.Out;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BootShow, ::testing::ValuesIn(kRows), RowName());

TEST(BootShowSvg, WritesThePictureOfTheRegionsShown) {
  BootFolder Folder;
  const std::string Svg = Folder.Path("timeline.svg");
  Folder.Write("timeline.svg", std::string(100000, 'x'));  // an older, longer file
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"show", Folder.Write("marks.csv", CsvOf(kBoot)), "--max-depth", "0", "--svg", Svg}, Io), 0)
      << Io.Err;
  const std::string Picture = BootFolder::Read(Svg);
  EXPECT_EQ(Picture.rfind("<?xml", 0), 0u);
  EXPECT_NE(Picture.find("Boot timeline: 2 marks over"), std::string::npos);
  EXPECT_EQ(Picture.substr(Picture.size() - 7), "</svg>\n");
  EXPECT_EQ(std::system(("xmllint --noout '" + Svg + "'").c_str()), 0);
}

TEST(BootShowSvg, NothingHalfWrittenWhenThePictureCannotBeWritten) {
  BootFolder Folder;
  const std::string Csv = Folder.Write("marks.csv", CsvOf(kBoot));
  // A folder where the picture should go: the rename over it fails after the file was written.
  std::filesystem::create_directory(Folder.Path("timeline.svg"));
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool({"show", Csv, "--svg", Folder.Path("timeline.svg")}, Io), 2);
  // The table is held back as well: when the picture fails, nothing reaches standard output.
  EXPECT_TRUE(Io.Out.empty());
  EXPECT_NE(Io.Err.find("timeline.svg: cannot replace it"), std::string::npos) << Io.Err;
  EXPECT_TRUE(std::filesystem::is_directory(Folder.Path("timeline.svg")));
  // The folder must hold just marks.csv and the directory named timeline.svg. A third entry would
  // be the temporary file, left after its rename failed.
  std::size_t Files = 0;
  for ([[maybe_unused]] const auto &Entry :
       std::filesystem::directory_iterator(std::filesystem::path(Csv).parent_path())) {
    Files++;
  }
  EXPECT_EQ(Files, 2u) << "a temporary file was left behind";

  // A new Io, so that no text of the first run can satisfy the checks of the second. Here the
  // parent folder does not exist, so the failure comes one step earlier, when the temporary file
  // is created.
  Io = {};
  EXPECT_EQ(RunTool({"show", Csv, "--svg", Folder.Path("missing/timeline.svg")}, Io), 2);
  EXPECT_NE(Io.Err.find("missing/timeline.svg: cannot create a file beside it"), std::string::npos) << Io.Err;
}

struct USAGE_ROW {
  const char *Name;
  std::vector<std::string> Arguments;  // after "show"; FILE stands for a good file
  // Looked for anywhere in the error text, so a row may give just the part that matters.
  const char *Err;
};

// In the row with 10 and 9 the order differs between numbers and text: as text "10" sorts before
// "9", so a comparison of strings would let it pass. An option with an empty value after the
// equals sign counts as one without a value.
const std::vector<USAGE_ROW> kUsage = {
    {"no file", {}, "zelmo-boot: show: no file given\n"},
    {"two files", {"FILE", "FILE"}, "one file at a time"},
    {"from after to", {"FILE", "--from", "10", "--to", "9"}, "--from is after --to"},
    {"depth not a number", {"FILE", "--max-depth", "one"}, "--max-depth needs a depth"},
    {"duration without a value", {"FILE", "--min-duration"}, "--min-duration needs microseconds"},
    {"svg without a file", {"FILE", "--svg="}, "--svg needs a file"},
    {"an unknown option", {"FILE", "--depth", "1"}, "unknown option --depth"},
    {"not a marks.csv", {"BAD"}, "bad.csv:1:1: not a marks.csv"},
};

class BootShowUsage : public ::testing::TestWithParam<USAGE_ROW> {};

TEST_P(BootShowUsage, ExitsWithTwo) {
  BootFolder Folder;
  const std::string Good = Folder.Write("marks.csv", CsvOf(kBoot));
  const std::string Bad = Folder.Write("bad.csv", "time,what\r\n");
  std::vector<std::string> Arguments = {"show"};
  for (const std::string &Argument : GetParam().Arguments) {
    // The folder's path is known only when the test runs, so the table holds the words FILE and
    // BAD, and they are replaced here. Every other argument goes through as it is.
    Arguments.push_back(Argument == "FILE" ? Good : Argument == "BAD" ? Bad : Argument);
  }
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool(Arguments, Io), 2);
  EXPECT_TRUE(Io.Out.empty());
  EXPECT_NE(Io.Err.find(GetParam().Err), std::string::npos) << Io.Err;
}

INSTANTIATE_TEST_SUITE_P(Rows, BootShowUsage, ::testing::ValuesIn(kUsage), RowName());

}  // namespace

namespace {

// Gives the status of the command, 0 for success, and throws its output away. A failing check
// therefore shows just the status; run the command by hand to see its reason.
int Shell(const std::string &Command) { return std::system((Command + " >/dev/null 2>&1").c_str()); }

const std::string kTrackChecker = std::string(ZELMO_SOURCE_DIR) + "/Tests/Report/check-trace-tracks.py";

// The report's own table and trace of its fixed log, and the tool's from that log's marks.csv:
// the same regions in the same tree, a region never ended and one that ended before its start
// told apart.
TEST(BootShowTable, TheReportsFileGivesTheReportsRegionLines) {
  const std::string Expected = std::string(ZELMO_SOURCE_DIR) + "/Tests/Report/Expected/";
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"show", Expected + "marks.csv"}, Io), 0) << Io.Err;
  // The report's lines without its column of times since reset, which marks.csv does not carry.
  std::istringstream Report(BootFolder::Read(Expected + "table.txt"));
  std::istringstream Tool(Io.Out);
  std::string Wanted;
  std::string Got;
  std::size_t Regions = 0;
  // Both texts advance by one line per turn, also when the line is then skipped, so they must have
  // the same number of lines up to the last region. The loop ends with the shorter text; the count
  // of regions after it catches an early end.
  while (std::getline(Report, Wanted) && std::getline(Tool, Got)) {
    const std::size_t Handle = Wanted.find("  0x");
    if (Handle == std::string::npos || Wanted.find(" ms  duration") != std::string::npos) {
      continue;
    }
    // Keeps 20 characters from the match on: two spaces, "0x" and room for 16 digits. What follows
    // in the report's line is left out of the comparison.
    EXPECT_EQ(Got, Wanted.substr(0, Handle + 20));
    Regions++;
  }
  EXPECT_EQ(Regions, 10u);
  EXPECT_NE(Io.Out.find("Regions never ended: 1\nEnds before their start: 1\n"), std::string::npos) << Io.Out;
}

// The events Selection picks from two traces are the same, each read by jq.
bool SameEvents(const std::string &Left, const std::string &Right, const std::string &Selection) {
  const std::string Events = "[.traceEvents[] | " + Selection + "]";
  return Shell("test \"$(jq -cS '" + Events + "' '" + Left + "')\" = \"$(jq -cS '" + Events + "' '" + Right + "')\"") ==
         0;
}

TEST(BootTrace, TheReportsFileGivesTheReportsEvents) {
  BootFolder Folder;
  const std::string Expected = std::string(ZELMO_SOURCE_DIR) + "/Tests/Report/Expected/";
  const std::string Trace = Folder.Path("boot.json");
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"trace", Expected + "marks.csv", "-o", Trace}, Io), 0) << Io.Err;
  EXPECT_TRUE(Io.Out.empty());
  EXPECT_EQ(Shell("python3 '" + kTrackChecker + "' '" + Trace + "' --tracks 1"), 0);
  EXPECT_TRUE(SameEvents(Trace, Expected + "boot.json", "select(.ph == \"X\")"));
  EXPECT_EQ(Shell("jq -e '.otherData | .regions == 10 and .neverEnded == 1 and .endsBeforeStartLeftOut == 1 and "
                  ".counterHz == 1000000' '" +
                  Trace + "'"),
            0);
}

struct END_ROW {
  const char *Name;
  std::vector<CSV_REGION> Regions;  // the one named Open has no duration
  const char *Shown;
};

// A region that never ended would hold everything that starts after it, one level deeper. Next
// stands at depth 1 straight after Open at depth 1; under an open region it would be at depth 2,
// so Open must have ended before its start. With nothing after it, or with descendants only,
// nothing speaks against never ended.
const std::vector<END_ROW> kEnds = {
    {"the last row", {{"A", "Boot", 0, 100, 0}, {"A", "Open", 50, -1, 0}}, "not ended"},
    {"followed by its children only",
     {{"A", "Open", 0, -1, 0}, {"A", "Later", 10, 5, 1}, {"A", "Deeper", 11, 1, 2}},
     "not ended"},
    {"followed by a sibling",
     {{"A", "Boot", 0, 100, 0}, {"A", "Open", 10, -1, 1}, {"A", "Next", 20, 5, 1}},
     "end < start"},
    {"followed by its parent's sibling",
     {{"A", "Boot", 0, 100, 0}, {"A", "Stage", 10, 50, 1}, {"A", "Open", 20, -1, 2}, {"A", "Next", 70, 5, 1}},
     "end < start"},
};

class BootShowEnd : public ::testing::TestWithParam<END_ROW> {};

// marks.csv leaves both durations empty; the report's order and depths tell them apart.
TEST_P(BootShowEnd, NeverEndedOrEndedBeforeItsStart) {
  BootFolder Folder;
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"show", Folder.Write("marks.csv", CsvOf(GetParam().Regions))}, Io), 0) << Io.Err;
  std::istringstream Lines(Io.Out);
  std::string Line;
  std::string Shown;
  while (std::getline(Lines, Line)) {
    // Keeps the line that holds Open and carries it to the end of the loop. If no line has it,
    // Shown stays empty and the check below fails with the whole output.
    Shown = Line.find(" Open ") != std::string::npos ? Line : Shown;
  }
  EXPECT_NE(Shown.find(std::string(GetParam().Shown) + "  "), std::string::npos) << Io.Out;
}

INSTANTIATE_TEST_SUITE_P(Rows, BootShowEnd, ::testing::ValuesIn(kEnds), RowName());

struct TRACE_ROW {
  const char *Name;
  std::vector<CSV_REGION> Regions;
  int Tracks;
};

// Second runs from 50 to 150 and crosses the end of First at 100, so it needs a second track. Late
// starts at 40, just where Inner ends, and shares one track with it. In the third row the log ends
// at 125: Open runs from 20 to there and crosses the end of Stage at 30, which again makes two.
const std::vector<TRACE_ROW> kTraces = {
    {"overlap without nesting", {{"A", "First", 0, 100}, {"B", "Second", 50, 100}, {"C", "Inside", 60, 10}}, 2},
    {"equal starts", {{"A", "Outer", 0, 100}, {"A", "Inner", 0, 40}, {"A", "Same", 0, 100}, {"B", "Late", 40, 60}}, 1},
    {"never ended",
     {{"A", "Boot", 0, -1}, {"B", "Stage", 10, 20}, {"C", "Open", 20, -1}, {"D", "Crossing", 25, 100}},
     2},
    {"no region", {}, 0},
};

class BootTraceTracks : public ::testing::TestWithParam<TRACE_ROW> {};

TEST_P(BootTraceTracks, NestExactlyOnEachTrack) {
  BootFolder Folder;
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"trace", Folder.Write("marks.csv", CsvOf(GetParam().Regions))}, Io), 0) << Io.Err;
  // Without -o the trace goes to standard output; it is written to a file here because the checker
  // reads one.
  const std::string Trace = Folder.Write("boot.json", Io.Out);
  EXPECT_EQ(Shell("python3 '" + kTrackChecker + "' '" + Trace + "' --tracks " + std::to_string(GetParam().Tracks)), 0)
      << Io.Out;
}

INSTANTIATE_TEST_SUITE_P(Rows, BootTraceTracks, ::testing::ValuesIn(kTraces), RowName());

TEST(BootTrace, BadInputWritesNothing) {
  BootFolder Folder;
  const std::string Trace = Folder.Path("boot.json");
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool({"trace", Folder.Write("bad.csv", CsvOf({}) + "1,2,3\r\n"), "-o", Trace}, Io), 2);
  EXPECT_NE(Io.Err.find("bad.csv:2:1: a row of 3 fields, the header has 6"), std::string::npos) << Io.Err;
  EXPECT_FALSE(std::filesystem::exists(Trace));
  // The three ways the command line can fall short: no file, two files, and -o without a value.
  for (const std::vector<std::string> &Arguments :
       std::vector<std::vector<std::string>>{{"trace"}, {"trace", "a.csv", "b.csv"}, {"trace", "a.csv", "-o"}}) {
    Io = {};
    EXPECT_EQ(RunTool(Arguments, Io), 2) << Arguments.size();
    EXPECT_NE(Io.Err.find("zelmo-boot: trace: "), std::string::npos) << Io.Err;
  }
}

}  // namespace

// The report's own sample, read back: show gives the table the report printed in OVMF, its
// regions, their times and the per-module totals, line for line up to the time since reset,
// which marks.csv does not carry.
TEST(BootShow, TheReportsSampleGivesTheReportsTable) {
  const std::string Sample = std::string(ZELMO_SOURCE_DIR) + "/Application/ZelmoPerformanceReport/Sample/";
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"show", Sample + "marks.csv"}, Io), 0) << Io.Err;
  // The lines from the table's header to the last module's total, each cut before its handle.
  auto Regions = [](const std::string &Table) {
    std::vector<std::string> Lines;
    std::size_t From = Table.find("Boot timeline: ");
    const std::size_t To = Table.find("Regions never ended:");
    if (From == std::string::npos || To == std::string::npos) {
      return Lines;
    }
    From = Table.find('\n', From) + 1;
    for (std::size_t Line = From; Line < To;) {
      const std::size_t End = Table.find('\n', Line);
      std::string Text = Table.substr(Line, End - Line);
      if (!Text.empty() && Text.back() == '\r') {
        Text.pop_back();
      }
      if (Text.rfind("First record at ", 0) != 0) {
        Lines.push_back(Text.substr(0, Text.find("  0x")).substr(0, Text.find("  handle")));
      }
      Line = End + 1;
    }
    return Lines;
  };
  const std::vector<std::string> Wanted = Regions(BootFolder::Read(Sample + "table.txt"));
  ASSERT_FALSE(Wanted.empty());
  EXPECT_EQ(Regions(Io.Out), Wanted) << Io.Out;
  EXPECT_NE(Io.Out.find("Boot timeline: 4 regions, "), std::string::npos) << Io.Out;
}

// The same sample's trace: every event and track name of the report's own boot.json, made in
// OVMF at its counter's frequency, comes back from its marks.csv. The report had the recorder's
// samples and gives each image its sampled time; marks.csv holds none, so the trace says that an
// image's slice is the time until the next load instead.
TEST(BootTrace, TheReportsSampleGivesTheReportsEventsOneForOne) {
  BootFolder Folder;
  const std::string Sample = std::string(ZELMO_SOURCE_DIR) + "/Application/ZelmoPerformanceReport/Sample/";
  const std::string Trace = Folder.Path("boot.json");
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool({"trace", Sample + "marks.csv", "-o", Trace}, Io), 0) << Io.Err;
  EXPECT_TRUE(
      SameEvents(Trace, Sample + "boot.json",
                 "select(.ph != \"M\" or .name == \"thread_name\") | del(.args.sampledUs, .args.untilNextLoad)"));
  const std::string Images = "[.traceEvents[] | select(.ph == \"X\" and .args.kind == \"image\")]";
  EXPECT_EQ(Shell("jq -e '" + Images + " | length > 0 and all(.args.sampledUs != null)' '" + Sample + "boot.json'"), 0);
  EXPECT_EQ(Shell("jq -e '" + Images + " | length > 0 and all(.args.untilNextLoad == true)' '" + Trace + "'"), 0);
  EXPECT_EQ(Shell("jq -e '[.traceEvents[] | select(.ph == \"X\")] | length == 14' '" + Trace + "'"), 0);
}
