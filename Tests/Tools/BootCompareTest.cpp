// zelmo-boot compare: regions matched across boots, medians and spread, the order of the table,
// and the budget's verdict as the exit status that CI reads.
#include "BootFiles.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using BOOTS = std::vector<std::vector<CSV_REGION>>;

// Two regions with a gap between them, so that the span and the regions can move apart.
std::vector<CSV_REGION> Boot(std::int64_t InitUs = 1000, std::uint64_t LoadStartUs = 2000) {
  // Init runs from 0 to 1000 us and Load from 2000 to 3000, so the span is 3000 us. Boot(1100)
  // ends Init inside the gap: the region grows by 10.0 % and the span stays. Boot(1000, 2500)
  // moves Load by 500 us: the span grows to 3500 us, by 16.7 %, and neither region's duration
  // changes.
  return {{"Drv", "Init", 0, InitUs}, {"Drv", "Load", LoadStartUs, 1000}};
}
// Regions is a copy, so the caller's boot is untouched. Extra goes last, which makes a second Drv
// Load the later occurrence, #2 in the output.
std::vector<CSV_REGION> With(std::vector<CSV_REGION> Regions, CSV_REGION Extra) {
  Regions.push_back(Extra);
  return Regions;
}

// One run of compare: the boots to write, the options to give and what must come out. The members
// with defaults stand last, so a row can stop at the last one it needs.
struct COMPARE_ROW {
  const char *Name;
  BOOTS Before;
  // One file per boot. With an empty list the tool is still given the path of after-1.csv, which
  // then does not exist.
  BOOTS After;
  // Handed to the tool as they stand, except --no-separator and --no-after, which the test takes
  // out and acts on itself.
  std::vector<std::string> Options;
  // 0 for within budget or no budget asked, 1 for over budget, 2 for files or arguments the tool
  // cannot use. It also decides which output stream must stay empty.
  int Status;
  std::vector<std::string> Out = {};     // each in standard output
  std::vector<std::string> NotOut = {};  // none in standard output
  std::vector<std::string> Err = {};     // each in standard error
  // Takes the place of the CSV made from After[0], so After needs at least one boot for this text
  // to be written.
  const char *BadAfter = nullptr;        // the first boot after, as this text
};

// Spells out both limits, so it fits rows with a budget of 5 % and no floor given; rows with other
// limits look for shorter text. It has to stay above kRows, which copies it during start-up.
const std::string kWithin = "Budget: growth by more than 5 % and more than 0 us: within";

// Growth is over budget when it passes both limits. Init from 1000 to 1100 us grows by 100 us: a
// floor of 100 holds, 99 does not. 1050 is exactly 5 %, so a budget of 5 holds and 4.99 does not.
// Several boots are judged by their median: 3000 and 1000 us after give 2000, or +100 %, until
// --drop-first removes the slow one. A region that ends in no boot after is over budget by itself,
// even while the span shrinks from 10000 to 200 us, -98.0 %.
const std::vector<COMPARE_ROW> kRows = {
    {"within budget", {Boot()}, {Boot(1040)}, {"--budget", "5"}, 0, {kWithin, "+4.0%"}, {"over:"}},
    {"over in one region",
     {Boot()},
     {Boot(1100)},
     {"--budget", "5"},
     1,
     {"1 over", "over: Drv Init #1 +0.100 ms (+10.0%)"},
     {"span +"}},
    {"over in the span only",
     {Boot()},
     {Boot(1000, 2500)},
     {"--budget=5"},
     1,
     {"over: the whole boot's span +0.500 ms (+16.7%)"},
     {"over: Drv"}},
    {"under the floor", {Boot()}, {Boot(1100)}, {"--budget", "5", "--floor", "200"}, 0, {"within"}, {"over:"}},
    {"at the floor", {Boot()}, {Boot(1100)}, {"--budget", "5", "--floor", "100"}, 0, {"within"}},
    {"a microsecond over the floor", {Boot()}, {Boot(1100)}, {"--floor", "99"}, 1, {"over: Drv Init #1"}},
    {"at the percentage", {Boot()}, {Boot(1050)}, {"--budget", "5"}, 0, {"within"}},
    {"a fraction over the percentage", {Boot()}, {Boot(1050)}, {"--budget", "4.99"}, 1, {"over: Drv Init #1"}},
    {"added and removed regions",
     {With(Boot(), {"Drv", "Old", 3500, 100})},
     {With(Boot(), {"Drv", "New", 3500, 100})},
     {"--budget", "5"},
     0,
     {"Added (after only): 1 region\n", "Removed (before only): 1 region\n", "Drv     New", "Drv     Old", kWithin}},
    {"an added region that lengthens the boot",
     {Boot()},
     {With(Boot(), {"Drv", "New", 3000, 2000})},
     {"--budget", "5"},
     1,
     {"over: the whole boot's span +2.000 ms (+66.7%)"}},
    {"unequal boot counts",
     {Boot(1000), Boot(1010), Boot(990)},
     {Boot(1020), Boot(1040)},
     {"--budget", "5"},
     0,
     {"Before: 3 boots", "After:  2 boots", "Init   1       1.000    0.020       1.030    0.020      +0.030    +3.0%"}},
    {"a cold first boot counts without drop-first",
     {Boot(), Boot()},
     {Boot(3000), Boot()},
     {"--budget", "5"},
     1,
     {"over: Drv Init #1 +1.000 ms (+100.0%)"}},
    {"drop-first",
     {Boot(), Boot()},
     {Boot(3000), Boot()},
     {"--budget", "5", "--drop-first"},
     0,
     {"Dropped, as the first boot of its side: ", "Before: 1 boot (", "After:  1 boot (", kWithin}},
    {"growth without a budget", {Boot()}, {Boot(2000)}, {}, 0, {"+100.0%"}, {"Budget:"}},
    {"growth from nothing over the floor",
     {Boot(0)},
     {Boot(500)},
     {"--budget", "1000", "--floor", "100"},
     1,
     {"over: Drv Init #1 +0.500 ms (n/a)"}},
    {"occurrences matched in order",
     {With(Boot(), {"Drv", "Load", 4000, 2000})},
     {With(Boot(), {"Drv", "Load", 4000, 2500})},
     {"--budget", "5", "--floor", "100"},
     1,
     {"over: Drv Load #2 +0.500 ms (+25.0%)"},
     {"over: Drv Load #1"}},
    {"a region in some boots only",
     {With(Boot(), {"Drv", "Retry", 3500, 100}), Boot()},
     {Boot(), With(Boot(), {"Drv", "Retry", 3500, 300})},
     {},
     0,
     {"Retry  1       0.100        -       0.300        -      +0.200  +200.0%  before in 1 of 2 boots; after in 1 of "
      "2 boots"}},
    {"a region never ended before",
     {{{"Drv", "Init", 0, -1}, {"Drv", "Load", 2000, 1000}}},
     {Boot(1000)},
     {"--budget", "5"},
     0,
     {"Init   1           -        -       1.000        -           -        -  before never ended", kWithin}},
    {"a region that stopped ending",
     {{{"Drv", "Boot", 0, 10000}, {"Drv", "Init", 100, 100, 1}}},
     {{{"Drv", "Boot", 0, -1}, {"Drv", "Init", 100, 100, 1}}},
     {"--budget", "1", "--floor", "1"},
     1,
     {"after never ended; over budget", "1 over\n", "  over: Drv Boot #1 never ended after, 10.000 ms before\n",
      "-98.0%"}},
    {"a region that stopped ending, without a budget",
     {{{"Drv", "Boot", 0, 10000}, {"Drv", "Init", 100, 100, 1}}},
     {{{"Drv", "Boot", 0, -1}, {"Drv", "Init", 100, 100, 1}}},
     {},
     0,
     {"after never ended\n"},
     {"Budget:"}},
    {"a region that stopped ending in some boots after only",
     {Boot(), Boot()},
     {Boot(), {{"Drv", "Init", 0, -1}, {"Drv", "Load", 2000, 1000}}},
     {"--budget", "5"},
     0,
     {"after ended in 1", kWithin}},
    {"a time at the latest compare carries",
     {Boot()},
     {Boot()},
     {"--json"},
     0,
     {"\"median_us\":4503599627368496,\"fastest_us\":4503599627368496,"},
     {},
     {},
     "start_us,duration_us,depth,module,token,handle\r\n0,1000,0,Drv,Init,0x1\r\n2000,4503599627368496,0,Drv,Load,"
     "0x1\r\n"},
    {"a time past the latest compare carries",
     {Boot()},
     {Boot()},
     {"--json"},
     2,
     {},
     {},
     {"after-1.csv:3:1: start_us + duration_us is past the latest time compare carries exactly (2^52 us, about 142 "
      "years)\n"},
     "start_us,duration_us,depth,module,token,handle\r\n0,1000,0,Drv,Init,0x1\r\n2000,4503599627368497,0,Drv,Load,"
     "0x1\r\n"},
    {"a budget past what an integer holds",
     {Boot()},
     {Boot()},
     {"--json", "--budget", "100000000000000000000"},
     0,
     {"\"budget\": {\"percent\":1e+20,\"floor_us\":0,\"over\":0}"}},
    {"a bad file among the boots after",
     {Boot()},
     {Boot()},
     {},
     2,
     {},
     {},
     {"after-1.csv:2:1: start_us is empty\n"},
     "start_us,duration_us,depth,module,token,handle\r\n,1,0,M,T,0x1\r\n"},
    {"a file that is not there", {Boot()}, {}, {}, 2, {}, {}, {"after-1.csv: cannot open"}},
    {"no separator", {Boot()}, {}, {"--no-separator"}, 2, {}, {}, {"no '--' between"}},
    {"no boot after", {Boot()}, {}, {"--no-after"}, 2, {}, {}, {"zelmo-boot: compare: no boot after\n"}},
    {"drop-first with one boot a side",
     {Boot()},
     {Boot()},
     {"--drop-first"},
     2,
     {},
     {},
     {"--drop-first leaves no boot before"}},
    {"a budget that is not a number",
     {Boot()},
     {Boot()},
     {"--budget", "5%"},
     2,
     {},
     {},
     {"--budget needs a percentage"}},
    {"a floor that is not a number", {Boot()}, {Boot()}, {"--floor", "-1"}, 2, {}, {}, {"--floor needs microseconds"}},
    {"an unknown option", {Boot()}, {Boot()}, {"--budgte", "5"}, 2, {}, {}, {"unknown option --budgte"}},
};

class BootCompare : public ::testing::TestWithParam<COMPARE_ROW> {};

// Writes the row's boots as files, builds a command line of compare, files before, options,
// separator and files after, then checks the exit status and both captured streams.
TEST_P(BootCompare, ExitsWithItsStatus) {
  const COMPARE_ROW &Row = GetParam();
  BootFolder Folder;
  std::vector<std::string> Arguments = {"compare"};
  std::vector<std::string> After;
  for (std::size_t Index = 0; Index < Row.Before.size(); Index++) {
    Arguments.push_back(Folder.Write("before-" + std::to_string(Index + 1) + ".csv", CsvOf(Row.Before[Index])));
  }
  for (std::size_t Index = 0; Index < Row.After.size(); Index++) {
    const std::string Text = Index == 0 && Row.BadAfter != nullptr ? Row.BadAfter : CsvOf(Row.After[Index]);
    // Numbering from 1 gives the names that the expected messages quote, as in after-1.csv:3:1.
    After.push_back(Folder.Write("after-" + std::to_string(Index + 1) + ".csv", Text));
  }
  if (Row.After.empty()) {
    After.push_back(Folder.Path("after-1.csv"));  // not written
  }
  bool Separator = true;
  for (const std::string &Option : Row.Options) {
    // Both remove the files after and differ in the separator: --no-after ends the command line
    // with a bare --, --no-separator leaves it out too. Each has its own message in the table.
    if (Option == "--no-separator" || Option == "--no-after") {
      Separator = Option != "--no-separator";
      After.clear();
    } else {
      // Options land behind the files before and ahead of the separator, so these rows also need
      // the tool to accept an option after a file name.
      Arguments.push_back(Option);
    }
  }
  if (Separator) {
    Arguments.push_back("--");
  }
  Arguments.insert(Arguments.end(), After.begin(), After.end());

  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool(Arguments, Io), Row.Status) << Io.Out << Io.Err;
  for (const std::string &Text : Row.Out) {
    EXPECT_NE(Io.Out.find(Text), std::string::npos) << "no \"" << Text << "\" in\n" << Io.Out;
  }
  // Absence is checked where a wrong line could hide behind a right one: growth in the span alone
  // must not name a Drv region, and a run without a budget must print no Budget line.
  for (const std::string &Text : Row.NotOut) {
    EXPECT_EQ(Io.Out.find(Text), std::string::npos) << "\"" << Text << "\" in\n" << Io.Out;
  }
  for (const std::string &Text : Row.Err) {
    EXPECT_NE(Io.Err.find(Text), std::string::npos) << "no \"" << Text << "\" in\n" << Io.Err;
  }
  // A run uses one stream. Status 2 must leave standard output empty, so that a reader of --json
  // gets no partial document; 0 and 1 must leave standard error empty, since being over budget is
  // a result and not an error.
  if (Row.Status == 2) {
    EXPECT_TRUE(Io.Out.empty()) << Io.Out;
  } else {
    EXPECT_TRUE(Io.Err.empty()) << Io.Err;
  }
}

// RowName builds the test names from Name, dropping punctuation and case at word starts, so two
// rows must not differ in those alone: GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Rows, BootCompare, ::testing::ValuesIn(kRows), RowName());

// Gives the offset of the first match, not a line number; comparing two offsets tells which text
// comes first. EXPECT_NE is used because the ASSERT macros cannot return from a function with a
// value. For missing text the result is npos, the largest offset, but the test has failed by then.
size_t LineOf(const std::string &Out, const std::string &Text) {
  const std::size_t At = Out.find(Text);
  EXPECT_NE(At, std::string::npos) << Text;
  return At;
}

// B grows by 300 us, C by 100, and A shrinks by 100, so they must come in the order B, C, A. D
// never ended after, has no difference to sort by and follows them all. The input order A, B, C, D
// differs from this, so an unsorted table fails.
TEST(BootCompareTable, LargestGrowthFirstThenRegionsWithoutAValue) {
  BootFolder Folder;
  const std::string Before = Folder.Write(
      "before.csv", CsvOf({{"M", "A", 0, 1000}, {"M", "B", 0, 1000}, {"M", "C", 0, 1000}, {"M", "D", 0, 1000}}));
  const std::string After = Folder.Write(
      "after.csv", CsvOf({{"M", "A", 0, 900}, {"M", "B", 0, 1300}, {"M", "C", 0, 1100}, {"M", "D", 0, -1}}));
  ZelmoBoot::BOOT_TOOL_IO Io;
  // B grew by 30 % and D stopped ending, yet the status is 0 because no budget was given.
  ASSERT_EQ(RunTool({"compare", Before, "--", After}, Io), 0) << Io.Err;
  // The spaces around the letters tie the search to a table row; a bare B or C could match
  // anywhere in the output.
  EXPECT_LT(LineOf(Io.Out, "  M       B  "), LineOf(Io.Out, "  M       C  "));
  EXPECT_LT(LineOf(Io.Out, "  M       C  "), LineOf(Io.Out, "  M       A  "));
  EXPECT_LT(LineOf(Io.Out, "  M       A  "), LineOf(Io.Out, "  M       D  "));
  EXPECT_LT(LineOf(Io.Out, "  M       D  "), LineOf(Io.Out, "Added"));
  EXPECT_LT(LineOf(Io.Out, "Removed"), LineOf(Io.Out, "Whole boot"));
}

// Sets the Colour flag directly, so no real terminal is needed. Init doubles from 1000 to 2000 us,
// which puts a region over the budget of 5 % in both runs.
TEST(BootCompareTable, ColourOnlyForATerminal) {
  BootFolder Folder;
  const std::string Before = Folder.Write("before.csv", CsvOf(Boot()));
  const std::string After = Folder.Write("after.csv", CsvOf(Boot(2000)));
  for (const bool Colour : {false, true}) {
    ZelmoBoot::BOOT_TOOL_IO Io;
    Io.Colour = Colour;
    ASSERT_EQ(RunTool({"compare", Before, "--", After, "--budget", "5"}, Io), 1);
    // The escape byte 0x1b starts each terminal colour sequence. Comparing its presence with
    // Colour checks both directions: some colour when it is on, none at all when it is off.
    EXPECT_EQ(Io.Out.find('\x1b') != std::string::npos, Colour) << Io.Out;
  }
}

// The JSON as another tool reads it: through jq, field by field.
TEST(BootCompareJson, JqReadsTheComparison) {
  BootFolder Folder;
  std::vector<std::string> Arguments = {"compare", "--json", "--budget", "5", "--floor", "10"};
  // The durations are out of order, so taking the middle file would give 1010; the median of the
  // sorted values is 1000.
  for (const std::int64_t Init : {1000, 1010, 990}) {
    // These strings are CSV text with the quoting already done. The module reads back as Q, a
    // quote and a backslash, both of which JSON must escape; the token holds a comma. The region
    // ends at 3600 us, which sets the span before.
    Arguments.push_back(Folder.Write("before-" + std::to_string(Init) + ".csv",
                                     CsvOf(With(Boot(Init), {"\"Q\"\"\\\"", "\"a,b\"", 3500, 100}))));
  }
  Arguments.push_back("--");
  // An even count takes the mean of the middle two: 1020 and 1100 give 1060. That is 60 us or 6 %
  // over 1000, past both the 5 % and the 10 us given, hence the status of 1.
  for (const std::int64_t Init : {1020, 1100}) {
    Arguments.push_back(Folder.Write("after-" + std::to_string(Init) + ".csv", CsvOf(Boot(Init))));
  }
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(Arguments, Io), 1) << Io.Err;
  const std::string Json = Folder.Write("comparison.json", Io.Out);
  // In jq the pipe binds loosest, so all the fields to its right are read from the object on its
  // left. Init comes first as the region that grew; Load is unchanged. The span falls from 3600 to
  // 3000 us because the removed region was the last to end.
  const char *Checks[] = {
      ".before | length == 3",
      ".regions[0] | .module == \"Drv\" and .token == \"Init\" and .occurrence == 1",
      ".regions[0].before | .median_us == 1000 and .fastest_us == 990 and .slowest_us == 1010 and .boots == 3",
      ".regions[0].after.median_us == 1060",
      ".regions[0] | .difference_us == 60 and .percent == 6 and .over_budget",
      ".regions[1] | .token == \"Load\" and .difference_us == 0 and (.over_budget | not)",
      ".removed[0] | .module == \"Q\\\"\\\\\" and .token == \"a,b\" and .after.median_us == null",
      ".added == [] and .dropped == []",
      ".span | .before.median_us == 3600 and .after.median_us == 3000 and .difference_us == -600",
      ".budget == {\"percent\": 5, \"floor_us\": 10, \"over\": 1}",
  };
  for (const char *Check : Checks) {
    // With -e, jq exits with a failure when its last result is false or null, which turns each
    // check into an exit status. The filter stands in single quotes for the shell, so a check must
    // not contain one. A machine without jq fails here too.
    const std::string Command = "jq -e '" + std::string(Check) + "' '" + Json + "' >/dev/null";
    EXPECT_EQ(std::system(Command.c_str()), 0) << Check << "\n" << Io.Out;
  }
}

TEST(BootTool, HelpOnEveryLevel) {
  // Help that was asked for is a success: status 0, text on standard output and nothing on
  // standard error.
  for (const std::vector<std::string> &Arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"help"}, {"show", "--help"}, {"trace", "--help"}, {"compare", "-h"}}) {
    ZelmoBoot::BOOT_TOOL_IO Io;
    EXPECT_EQ(RunTool(Arguments, Io), 0) << Arguments[0];
    // rfind with position 0 matches at the start or not at all. A lone help argument expects the
    // general usage; with two arguments the first is the command, whose name must follow
    // zelmo-boot.
    EXPECT_EQ(Io.Out.rfind("usage: zelmo-boot " + (Arguments.size() == 1 ? std::string() : Arguments[0]), 0), 0u)
        << Io.Out;
    EXPECT_TRUE(Io.Err.empty());
  }
  ZelmoBoot::BOOT_TOOL_IO Io;
  // Without a command the usage text is an error message: it moves to standard error and the
  // status is 2.
  EXPECT_EQ(RunTool({}, Io), 2);
  EXPECT_EQ(Io.Err.rfind("usage: zelmo-boot COMMAND", 0), 0u);
  // Cleared so that the exact comparison below sees the text of one run.
  Io = {};
  EXPECT_EQ(RunTool({"diff"}, Io), 2);
  EXPECT_EQ(Io.Err, "zelmo-boot: unknown command diff\nTry 'zelmo-boot --help'.\n");
}

}  // namespace
