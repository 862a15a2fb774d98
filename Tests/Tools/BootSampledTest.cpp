// samples.folded on a host: read back with a clear place for each fault, drawn again by the
// report's flame renderer, shown per image and compared between boots with the regions' budget.
#include "ZelmoReportLib/Host/BootFolded.h"
#include "ZelmoReportLib/ReportSampleRender.h"

#include "BootFiles.h"
#include "RenderedText.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// As the report writes it: in its regions' order, not the frames'.
constexpr const char *kFolded =
    "start BdsDxe;New;New+0x100 3\n"
    "connect PciRoot(0x0);DxeCore;DxeCore+0x1A40 8\n"
    "connect PciRoot(0x0);DxeCore;DxeCore+0x2000 2\n"
    "between dispatches;AtaAtapiPassThruDxe;AtaAtapiPassThruDxe+0x20 30\n"
    "between dispatches;outside any image;0x12345 1\n";

struct FOLDED_ERROR_ROW {
  const char *Name;
  const char *Text;
  // The whole message, with file, line and column. Lines and columns count from 1, and the column
  // is where the faulty part begins.
  const char *Message;
};

class FoldedRefused : public ::testing::TestWithParam<FOLDED_ERROR_ROW> {};

TEST_P(FoldedRefused, SaysWhereAndWhatIsWrong) {
  ZelmoBoot::BOOT_SAMPLES Samples;
  ZelmoBoot::BOOT_CSV_ERROR Error;
  EXPECT_FALSE(ZelmoBoot::ReadBootFolded(GetParam().Text, "s.folded", Samples, Error));
  EXPECT_EQ(Error.Message(), GetParam().Message);
  // Several rows have a good first line before the fault, so this holds that a refused file leaves
  // none of its stacks behind.
  EXPECT_TRUE(Samples.Stacks.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, FoldedRefused,
    ::testing::Values(
        FOLDED_ERROR_ROW{"no count", "a;b;c 1\na;b;c\n",
                         "s.folded:2:1: no count: a line is \"frame;frame;frame count\""},
        FOLDED_ERROR_ROW{"a count that is no number", "a;b 1x\n",
                         "s.folded:1:5: the count is not a whole number of at most 15 digits"},
        FOLDED_ERROR_ROW{"a count too long to add up", "a 1234567890123456\n",
                         "s.folded:1:3: the count is not a whole number of at most 15 digits"},
        FOLDED_ERROR_ROW{"a count of nothing", "a;b 0\n", "s.folded:1:5: a count of 0 samples"},
        FOLDED_ERROR_ROW{"an empty frame", "a;;c 2\n", "s.folded:1:3: an empty frame"},
        FOLDED_ERROR_ROW{"a blank line", "a 1\n\n", "s.folded:2:1: no count: a line is \"frame;frame;frame count\""},
        FOLDED_ERROR_ROW{"a control byte", "a;b\x1b[2J 2\n", "s.folded:1:4: a byte outside printable ASCII in a frame"},
        FOLDED_ERROR_ROW{"a line without its end", "a 1\nb 2", "s.folded:2:4: the last line has no end"},
        FOLDED_ERROR_ROW{"more samples than the arithmetic serves", "a 281474976710656\nb 1\n",
                         "s.folded:2:1: more than 2^48 samples in all"}),
    RowName());

TEST(Folded, ReadsTheReportsFileWithSpacesInFramesAndCrLf) {
  ZelmoBoot::BOOT_SAMPLES Samples;
  ZelmoBoot::BOOT_CSV_ERROR Error;
  // The added line ends in CR and LF while the others end in LF alone, and its first frame has
  // spaces. The count is what follows the last space, so "start Shell App" stays one frame. The
  // total is 44 + 4 = 48.
  ASSERT_TRUE(ZelmoBoot::ReadBootFolded(std::string(kFolded) + "start Shell App;Shell;Shell+0x10 4\r\n", "s.folded",
                                        Samples, Error))
      << Error.Message();
  EXPECT_EQ(Samples.Total, 48u);
  ASSERT_EQ(Samples.Stacks.size(), 6u);
  // Stacks are sorted by their frames, so the file's fourth line comes first. Each stack still
  // keeps the line it was read from, as the sixth one shows.
  EXPECT_EQ(Samples.Stacks[0].Frames,
            (std::vector<std::string>{"between dispatches", "AtaAtapiPassThruDxe", "AtaAtapiPassThruDxe+0x20"}));
  EXPECT_EQ(Samples.Stacks[5].Frames[0], "start Shell App");
  EXPECT_EQ(Samples.Stacks[5].Line, 6u);
  // Adds up the samples by the second frame, whatever the phase or offset, and puts the largest
  // first: DxeCore has 8 + 2 = 10.
  const auto Images = ZelmoBoot::SampledImages(Samples);
  ASSERT_GE(Images.size(), 2u);
  EXPECT_EQ(Images[0], (std::pair<std::string, std::uint64_t>{"AtaAtapiPassThruDxe", 30}));
  EXPECT_EQ(Images[1], (std::pair<std::string, std::uint64_t>{"DxeCore", 10}));
}

// Takes either of the report's renderers, for folded text or for the flame graph, as both have the
// same signature, and returns what it wrote to the sink.
std::string Render(const REPORT_STACKS &Stacks, VOID (*Renderer)(CONST REPORT_STACKS &, CONST REPORT_SINK &)) {
  return RenderedText([&](const REPORT_SINK &Sink) { Renderer(Stacks, Sink); });
}

// Collects each box's title without its closing tag. A multiset keeps equal titles apart in the
// count but ignores the order in which boxes are drawn.
std::multiset<std::string> Titles(const std::string &Svg) {
  std::multiset<std::string> Found;
  for (std::size_t At = Svg.find("<title>"); At != std::string::npos; At = Svg.find("<title>", At + 1)) {
    Found.insert(Svg.substr(At, Svg.find("</title>", At) - At));
  }
  return Found;
}

// The firmware's stacks and the same file read back give the same frames, samples and times, and
// the folded text written again from the file is the file, in the frames' order.
TEST(Folded, TheHostDrawsTheFirmwaresFlameGraphAgain) {
  ZelmoBoot::BOOT_SAMPLES Samples;
  ZelmoBoot::BOOT_CSV_ERROR Error;
  ASSERT_TRUE(ZelmoBoot::ReadBootFolded(kFolded, "s.folded", Samples, Error)) << Error.Message();
  // 100000 is the time of one sample in nanoseconds, so 10 samples are 1.000 ms and all 44 are
  // 4.400 ms.
  const std::string Again = Render(ZelmoBoot::FoldedStacks(Samples, 100000), ReportRenderFolded);
  ZelmoBoot::BOOT_SAMPLES Reread;
  ASSERT_TRUE(ZelmoBoot::ReadBootFolded(Again, "again.folded", Reread, Error)) << Error.Message();
  EXPECT_EQ(Reread.Total, Samples.Total);
  // The first line must be the one that sorts first, not the "start BdsDxe" line that opens
  // kFolded.
  EXPECT_EQ(Again.rfind("between dispatches;AtaAtapiPassThruDxe;AtaAtapiPassThruDxe+0x20 30\n", 0), 0u) << Again;

  const std::string Flame = Render(ZelmoBoot::FoldedStacks(Samples, 100000), ReportRenderFlame);
  const auto Drawn = Titles(Flame);
  // The root, three phases, four images and five offsets; the connect's image box holds both of
  // its offsets.
  EXPECT_EQ(Drawn.size(), 13u) << Flame;
  // 10 of 44 samples are 22.7 %. The multiset is searched for the complete title, so any text
  // after the time would make the count 0.
  EXPECT_EQ(Drawn.count("<title>DxeCore: 10 samples, 22.7 %, 1.000 ms"), 1u) << Flame;
  EXPECT_EQ(Drawn.count("<title>all samples: 44 samples, 100.0 %, 4.400 ms"), 1u) << Flame;
  EXPECT_EQ(Titles(Render(ZelmoBoot::FoldedStacks(Reread, 100000), ReportRenderFlame)), Drawn);
}

TEST(Folded, ShowListsTheImagesAndWritesTheFlameGraph) {
  BootFolder Folder;
  const std::string File = Folder.Write("boot.folded", kFolded);
  ZelmoBoot::BOOT_TOOL_IO Io;
  // Here the time of a sample is given in microseconds: 100 is the same as the 100000 ns used
  // above.
  ASSERT_EQ(RunTool({"show", File, "--sample-us", "100", "--flame", Folder.Path("flame.svg")}, Io), 0) << Io.Err;
  EXPECT_NE(Io.Out.find("): 44 samples, 4.400 ms\n"), std::string::npos) << Io.Out;
  // 30 of 44 is 68.18 %, which this table cuts to 68.1 and does not round up.
  EXPECT_NE(Io.Out.find("  AtaAtapiPassThruDxe         30    68.1 %       3.000\n"), std::string::npos) << Io.Out;
  EXPECT_NE(BootFolder::Read(Folder.Path("flame.svg")).find("<title>all samples: 44 samples"), std::string::npos);

  ZelmoBoot::BOOT_TOOL_IO Bad;
  EXPECT_EQ(RunTool({"show", Folder.Write("bad.folded", "a;b\n")}, Bad), 2);
  EXPECT_NE(Bad.Err.find("bad.folded:1:1: no count"), std::string::npos) << Bad.Err;
}

struct COMPARE_ROW {
  const char *Name;
  std::vector<std::string> Arguments;  // after the two files: before -- after
  // 0 without a budget or within it, 1 when an image grew beyond it, 2 when the command refuses
  // its arguments.
  int Status;
  const char *Said;  // in the output, or in the diagnostics for status 2
};

class FoldedCompare : public ::testing::TestWithParam<COMPARE_ROW> {};

TEST_P(FoldedCompare, GivesTheSampledTimeAndTheBudgetsStatus) {
  BootFolder Folder;
  const std::string Before = Folder.Write("before.folded", kFolded);
  // The added line puts 12 samples of DxeCore in another phase than its first 10. Images are
  // summed over phases, so DxeCore goes from 10 to 22 samples and the boot from 44 to 56.
  const std::string After =
      Folder.Write("after.folded", std::string(kFolded) + "start BdsDxe;DxeCore;DxeCore+0x10 12\n");
  std::vector<std::string> Arguments = {"compare", Before, "--", After};
  Arguments.insert(Arguments.end(), GetParam().Arguments.begin(), GetParam().Arguments.end());
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool(Arguments, Io), GetParam().Status) << Io.Err;
  const std::string &Said = GetParam().Status == 2 ? Io.Err : Io.Out;
  EXPECT_NE(Said.find(GetParam().Said), std::string::npos) << Said;
}

// At 100 us a sample DxeCore grows from 1.000 to 2.200 ms, or 120 %, and the span from 4.400 to
// 5.600 ms, or 27.3 %. Growth is over the budget when it passes both the percentage and the floor:
// 1200 us is above a floor of 1000 but not of 1300, although it is far more than 10 %.
INSTANTIATE_TEST_SUITE_P(
    Boots, FoldedCompare,
    ::testing::Values(
        COMPARE_ROW{
            "each image's sampled time",
            {"--sample-us", "100"},
            0,
            "  DxeCore              sampled  1       1.000        -       2.200        -      +1.200  +120.0%\n"},
        COMPARE_ROW{
            "the span is all the samples' time",
            {"--sample-us", "100"},
            0,
            "  boot                 span             4.400        -       5.600        -      +1.200   +27.3%\n"},
        COMPARE_ROW{"over the budget",
                    {"--sample-us", "100", "--budget", "10", "--floor", "1000"},
                    1,
                    "  over: DxeCore sampled #1 +1.200 ms (+120.0%)\n"},
        COMPARE_ROW{"within a floor above the growth",
                    {"--sample-us", "100", "--budget", "10", "--floor", "1300"},
                    0,
                    "and more than 1300 us: within\n"},
        COMPARE_ROW{"no time a sample stands for", {}, 2, "give --sample-us"},
        COMPARE_ROW{"a sample of no time", {"--sample-us", "0"}, 2, "--sample-us needs microseconds above 0"}),
    RowName());

TEST(Folded, CompareRefusesMarksBesideSamples) {
  BootFolder Folder;
  const std::string Samples = Folder.Write("boot.folded", kFolded);
  const std::string Marks = Folder.Write("marks.csv", CsvOf({{"M", "T", 0, 10}}));
  ZelmoBoot::BOOT_TOOL_IO Io;
  // A sample time is given, so the refusal can only be about the mixed files. The first file
  // decides what is expected, and the message names the second as the one that does not fit.
  EXPECT_EQ(RunTool({"compare", Samples, "--", Marks, "--sample-us", "100"}, Io), 2);
  EXPECT_NE(Io.Err.find("marks.csv is no samples.folded"), std::string::npos) << Io.Err;
}

}  // namespace
