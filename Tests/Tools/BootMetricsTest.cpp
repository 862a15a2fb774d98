// zelmo-boot metrics: the boot read finds, in Prometheus's text format, over the same tables as
// the read tests; what the format itself accepts is checked by promtool and Prometheus in
// Tests/Tools/check-metrics-scrape.sh.
#include "BootFiles.h"
#include "FpdtTables.h"
#include "RowName.h"
#include "Tools/ZelmoBoot/BootMetrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace FpdtTables;

// The command's arguments for these tables, with DMI files of a machine and a boot identity.
std::vector<std::string> Arguments(BootFolder &Folder, const Bytes &FpdtBytes, const Bytes &FbptBytes) {
  // The folder has to exist before the two DMI files go into it. Three of the five identity values
  // get no file, which is why kInfo expects sys_vendor, bios_vendor and bios_date as empty labels.
  std::filesystem::create_directories(Folder.Path("dmi"));
  Folder.Write("dmi/product_name", "Standard PC (Q35 + ICH9, 2009)\n");
  Folder.Write("dmi/bios_version", "2023.11-zelmo\n");
  Folder.Write("boot_id", "3f1c0a52-7f0e-4d0e-9a51-0c9d2b1e6a11\n");
  // Tests rely on the order of this list: kAbsent overwrites List[4], the path of the FPDT, and
  // List[6], the path of the memory. An argument put in ahead of them would shift both. Tests
  // append their own options at the end, where a second -o takes over from the one given here.
  return {"metrics",
          "-o",
          Folder.Path("zelmo-boot.prom"),
          "--fpdt",
          Folder.Write("FPDT", AsText(FpdtBytes)),
          "--memory",
          Folder.Write("mem", Memory(FbptBytes)),
          "--sysfs",
          Folder.Path("no-sysfs"),
          "--dmi",
          Folder.Path("dmi"),
          "--boot-id",
          Folder.Path("boot_id")};
}

// The newline that ends each DMI file is no part of the label. Two tests share this sample,
// because it has to be written for a boot whose records were read and for one whose records were
// not.
constexpr const char *kInfo =
    "zelmo_boot_firmware_info{sys_vendor=\"\",product_name=\"Standard PC (Q35 + ICH9, 2009)\",bios_vendor=\"\","
    "bios_version=\"2023.11-zelmo\",bios_date=\"\"} 1\n";

// The samples are compared as one string, so an added, missing or reordered one fails as surely as
// a wrong value. Regions come longest first, from 0.035561 s down to 0.005196 s, and the fill
// ratio is 4 records out of 512, or 0.0078125.
TEST(BootMetrics, WritesTheBootsPhasesCountsAndRegions) {
  BootFolder Folder;
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(Arguments(Folder, Fpdt(), SampleFbpt()), Io), 0) << Io.Err;
  EXPECT_EQ(Io.Err, "");
  EXPECT_EQ(Io.Out, "");
  const std::string Text = BootFolder::Read(Folder.Path("zelmo-boot.prom"));
  std::string Samples;
  // Leaves out the HELP and TYPE lines, so that their wording can change without touching the
  // expected samples; one of each is looked for separately at the end of the test.
  for (std::size_t Start = 0; Start < Text.size();) {
    const std::size_t End = Text.find('\n', Start);
    if (Text[Start] != '#') {
      // The length End + 1 - Start takes the newline in, so each kept line still ends as it did in
      // the file.
      Samples += Text.substr(Start, End + 1 - Start);
    }
    Start = End + 1;
  }
  EXPECT_EQ(Samples,
            std::string("zelmo_boot_records_present{reason=\"found\"} 1\n") + kInfo +
                "zelmo_boot_reset_end_seconds 1.000000000\n"
                "zelmo_boot_loader_load_start_seconds 6.000000000\n"
                "zelmo_boot_firmware_seconds 6.100000000\n"
                "zelmo_boot_loader_seconds 0.400100000\n"
                "zelmo_boot_clock_frequency_hertz 2000000000\n"
                "zelmo_boot_marks 4\n"
                "zelmo_boot_images 0\n"
                "zelmo_boot_connects 0\n"
                "zelmo_boot_dropped_records 1\n"
                "zelmo_boot_unmatched_ends 2\n"
                "zelmo_boot_log_records 4\n"
                "zelmo_boot_log_capacity 512\n"
                "zelmo_boot_log_fill_ratio 0.0078125\n"
                "zelmo_boot_regions 4\n"
                "zelmo_boot_region_seconds{module=\"ZelmoSampleClient\",token=\"SampleWork\",occurrence=\"1\"} "
                "0.035561\n"
                "zelmo_boot_region_seconds{module=\"ZelmoSampleClient\",token=\"Stage20ms\",occurrence=\"1\"} "
                "0.019993\n"
                "zelmo_boot_region_seconds{module=\"ZelmoSampleClient\",token=\"Stage10ms\",occurrence=\"1\"} "
                "0.009998\n"
                "zelmo_boot_region_seconds{module=\"ZelmoSampleClient\",token=\"Stage5ms\",occurrence=\"1\"} "
                "0.005196\n");
  EXPECT_NE(Text.find("# HELP zelmo_boot_firmware_seconds Firmware time: from reset to the start of the OS loader"),
            std::string::npos);
  EXPECT_NE(Text.find("# TYPE zelmo_boot_region_seconds gauge\n"), std::string::npos);
}

// What the firmware did not hand over still gives a file, and it replaces the last boot's.
struct ABSENT_ROW {
  const char *Name;
  // Called between the two runs of the tool. It either replaces a path in the argument list or
  // writes a changed table and points the list at it.
  std::function<void(BootFolder &, std::vector<std::string> &)> Lay;
  // 1 when the tables could be read but our records are not there, or there is no FPDT at all; 2
  // when reading failed or the table is malformed.
  int Status;
  const char *Present;  // the records_present sample
  bool BasicRecord;     // its phases are still there
};

const ABSENT_ROW kAbsent[] = {
    {"no FPDT", [](BootFolder &Folder, std::vector<std::string> &List) { List[4] = Folder.Path("absent"); }, 1,
     "zelmo_boot_records_present{reason=\"no_fpdt\"} 0\n", false},
    {"an FPDT without our records",
     [](BootFolder &Folder, std::vector<std::string> &List) {
       // A basic boot record alone, with no summary or log after it. Its 3000000000 ns must come
       // out as 3.000000000 s of firmware time, which cannot be mistaken for the 6.1 s that the
       // first run left in the file.
       List[6] = Folder.Write("mem", Memory(FBPT().Basic(1000, 2000, 3000000000, 4000000000, 4000100000).Done()));
     },
     1, "zelmo_boot_records_present{reason=\"not_ours\"} 0\n", true},
    {"an FPDT without the basic boot pointer",
     [](BootFolder &Folder, std::vector<std::string> &List) {
       Bytes Table = Fpdt();
       // Byte 36 is the first one after the ACPI table header, and so the low byte of the first
       // record's type. Type 0 is the pointer to the basic boot table; with 1 there the FPDT still
       // has a record, but none that leads to an FBPT.
       Table[36] = 1;
       List[4] = Folder.Write("FPDT", AsText(Table));
     },
     1, "zelmo_boot_records_present{reason=\"no_boot_table\"} 0\n", false},
    {"memory that cannot be read",
     [](BootFolder &Folder, std::vector<std::string> &List) { List[6] = Folder.Path("no-mem"); }, 2,
     "zelmo_boot_records_present{reason=\"unreadable\"} 0\n", false},
    {"a malformed FBPT",
     [](BootFolder &Folder, std::vector<std::string> &List) {
       Bytes Table = SampleFbpt();
       // One changed byte is enough for the table to be refused as malformed with status 2,
       // instead of being reported with status 1 as a table that merely lacks our records.
       Table[128 + 2] = 96;
       List[6] = Folder.Write("mem", Memory(Table));
     },
     2, "zelmo_boot_records_present{reason=\"malformed\"} 0\n", false},
};

class BootMetricsAbsent : public ::testing::TestWithParam<ABSENT_ROW> {};

TEST_P(BootMetricsAbsent, SaysWhyAndLeavesNoStaleFile) {
  BootFolder Folder;
  std::vector<std::string> List = Arguments(Folder, Fpdt(), SampleFbpt());
  ZelmoBoot::BOOT_TOOL_IO Earlier;
  // This run must succeed, because it fills the output file with marks and regions. Without them
  // the checks below that nothing of an earlier boot remains would pass on any file.
  ASSERT_EQ(RunTool(List, Earlier), 0) << Earlier.Err;
  GetParam().Lay(Folder, List);
  ZelmoBoot::BOOT_TOOL_IO Io;
  EXPECT_EQ(RunTool(List, Io), GetParam().Status) << Io.Err;
  // Searching backwards from position 0 can match only at the very start, so the diagnostics have
  // to begin with this prefix.
  EXPECT_EQ(Io.Err.rfind("zelmo-boot: metrics: ", 0), 0u) << Io.Err;
  const std::string Text = BootFolder::Read(Folder.Path("zelmo-boot.prom"));
  EXPECT_NE(Text.find(GetParam().Present), std::string::npos) << Text;
  EXPECT_NE(Text.find(kInfo), std::string::npos) << Text;
  // Compares two truth values, so the row is held both ways: the firmware time must be there when
  // the basic record is, and must be missing when it is not.
  EXPECT_EQ(Text.find("zelmo_boot_firmware_seconds 3.000000000\n") != std::string::npos, GetParam().BasicRecord)
      << Text;
  EXPECT_EQ(Text.find("zelmo_boot_marks"), std::string::npos) << "nothing of the earlier boot's: " << Text;
  // The brace limits the search to samples, as a HELP or TYPE line has a space after the name. The
  // search for zelmo_boot_marks above has no such limit and rules out those lines too.
  EXPECT_EQ(Text.find("zelmo_boot_region_seconds{"), std::string::npos) << Text;
}

INSTANTIATE_TEST_SUITE_P(Firmware, BootMetricsAbsent, ::testing::ValuesIn(kAbsent), RowName());

TEST(BootMetrics, EscapesAnyByteOfANameAsTheFormatAsks) {
  // The quote and the backslash each get a backslash before them, and the newline becomes a
  // backslash and an n. The byte 0xE9 is no valid UTF-8 here, so it is read as Latin-1 U+00E9 and
  // written as C3 A9. The control byte 0x01 passes unchanged.
  EXPECT_EQ(ZelmoBoot::EscapeLabelValue("Dxe\"Core\\\nA\xE9\x01"), "Dxe\\\"Core\\\\\\nA\xC3\xA9\x01");
  BootFolder Folder;
  ZelmoBoot::BOOT_TOOL_IO Io;
  // The same rules through the whole command. Log takes the token before the module, while the
  // sample names the module first. The region runs from 1000 to 3000 ns, hence 0.000002 s, and the
  // byte 0xFF becomes C3 BF.
  ASSERT_EQ(
      RunTool(Arguments(Folder, Fpdt(),
                        FBPT().Basic(1, 2, 3, 4, 5).Summary(1).Log("T\"k", "M\"\\\n\xFF", 1000, 3000, true).Done()),
              Io),
      0)
      << Io.Err;
  EXPECT_NE(BootFolder::Read(Folder.Path("zelmo-boot.prom"))
                .find("zelmo_boot_region_seconds{module=\"M\\\"\\\\\\n\xC3\xBF\",token=\"T\\\"k\",occurrence=\"1\"} "
                      "0.000002\n"),
            std::string::npos)
      << BootFolder::Read(Folder.Path("zelmo-boot.prom"));
}

// SMBIOS strings may be UTF-8 or 8-bit text of no stated encoding; either must give valid UTF-8.
TEST(BootMetrics, TakesTheFirmwaresIdentityAsUtf8WhereItIsAndAsLatin1WhereNot) {
  struct ROW {
    const char *Dmi;
    const char *Label;
  };
  // A value that is not valid UTF-8 is converted byte by byte as a whole: ED A0 80 would decode to
  // the surrogate U+D800, so its bytes become C3 AD, C2 A0 and C2 80. E0 80 AF is a three-byte
  // form of the slash, which needs one byte. In the last row the newline inside the value is
  // escaped, while the one appended below is dropped.
  for (const ROW &Row :
       {ROW{"Caf\xC3\xA9 \xF0\x9F\x94\xA5", "Caf\xC3\xA9 \xF0\x9F\x94\xA5"}, ROW{"Caf\xE9", "Caf\xC3\xA9"},
        ROW{"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate is no UTF-8
        ROW{"\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},  // nor an overlong form
        ROW{"A \"B\"\\\nC", "A \\\"B\\\"\\\\\\nC"}}) {
    BootFolder Folder;
    std::vector<std::string> List = Arguments(Folder, Fpdt(), SampleFbpt());
    Folder.Write("dmi/bios_version", std::string(Row.Dmi) + "\n");
    // A dash as the output sends the metrics to Io.Out, and being the later -o it wins over the
    // file named in Arguments.
    List.insert(List.end(), {"-o", "-"});
    ZelmoBoot::BOOT_TOOL_IO Io;
    ASSERT_EQ(RunTool(List, Io), 0) << Io.Err;
    EXPECT_NE(Io.Out.find(std::string("bios_version=\"") + Row.Label + "\","), std::string::npos) << Io.Out;
  }
}

TEST(BootMetrics, KeepsTheSlowestRegionsUpToTheLimitEachNamedApart) {
  FBPT Table;
  Table.Basic(1, 2, 3, 4, 5).Summary(25);
  // 7 and 25 have no common factor, so (Index * 7) % 25 takes each value from 0 to 24 once and no
  // two lengths tie. Starts lie 100000 ns apart and the longest region is 25000 ns, so none
  // reaches the next.
  for (std::uint64_t Index = 0; Index < 25; Index++) {
    // Each region its own length, none inside another; two of them share a name.
    const std::uint64_t Length = 1000 * (1 + (Index * 7) % 25);
    // The second "Twice" at index 20 shifts the count of "Once": index 21 is the 22nd region, less
    // two, so occurrence 20. Occurrences are thus numbered over all regions in time order, before
    // the slowest are picked.
    Table.Log(Index == 3 || Index == 20 ? "Twice" : "Once", "M", 100000 * (Index + 1), 100000 * (Index + 1) + Length,
              true);
  }
  const Bytes Fbpt = Table.Done();
  BootFolder Folder;
  std::vector<std::string> List = Arguments(Folder, Fpdt(), Fbpt);
  List.insert(List.end(), {"--top", "3", "-o", "-"});
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(List, Io), 0) << Io.Err;
  std::string Regions;
  // The newline in front ties the match to the start of a line, and At + 1 skips it when copying.
  // The next search starts at At + 1 as well, so it can use the newline that ends this line.
  for (std::size_t At = Io.Out.find("\nzelmo_boot_region_seconds{"); At != std::string::npos;
       At = Io.Out.find("\nzelmo_boot_region_seconds{", At + 1)) {
    Regions += Io.Out.substr(At + 1, Io.Out.find('\n', At + 1) - At);
  }
  // Lengths (7i mod 25 + 1) us: 25 at i = 7, 24 at i = 14, 23 at i = 21, the 20th "Once".
  EXPECT_EQ(Regions,
            "zelmo_boot_region_seconds{module=\"M\",token=\"Once\",occurrence=\"7\"} 0.000025\n"
            "zelmo_boot_region_seconds{module=\"M\",token=\"Once\",occurrence=\"14\"} 0.000024\n"
            "zelmo_boot_region_seconds{module=\"M\",token=\"Once\",occurrence=\"20\"} 0.000023\n");
  // The count covers every region of the boot, not just the three that --top kept.
  EXPECT_NE(Io.Out.find("\nzelmo_boot_regions 25\n"), std::string::npos) << Io.Out;

  // The list ends in --top, 3, -o and -, so the third entry from the end is the limit.
  List[List.size() - 3] = "0";
  // Clears the first run's text, in which the TYPE line searched for below is present.
  Io = {};
  ASSERT_EQ(RunTool(List, Io), 0) << Io.Err;
  EXPECT_EQ(Io.Out.find("# TYPE zelmo_boot_region_seconds"), std::string::npos)
      << "--top 0: no region, no empty family";
}

// The sampler's lines of a file: its counts and the most sampled images.
std::string SamplerLines(const std::string &Text) {
  std::string Lines;
  for (std::size_t Start = 0; Start < Text.size();) {
    const std::size_t End = Text.find('\n', Start);
    const std::string Line = Text.substr(Start, End + 1 - Start);
    // The first prefix takes in both the sampler_ counts and sampled_images; the second takes the
    // time of each image. Both must stand at the start of the line, which leaves out HELP and TYPE
    // lines.
    if (Line.rfind("zelmo_boot_sampl", 0) == 0 || Line.rfind("zelmo_boot_image_sampled", 0) == 0) {
      Lines += Line;
    }
    Start = End + 1;
  }
  return Lines;
}

struct SAMPLED_ROW {
  const char *Name;
  const char *Top;
  std::uint64_t PeriodTicks;  // 0: the rate's 1000 Hz gives the time
  const char *Images;
};

// Neither --top nor the period changes these, so all rows share them. Six images are laid into the
// table but five are counted, since PciBus has no sample. The images' 58 samples and the 2 outside
// make up the 60.
constexpr const char *kSamplerCounts =
    "zelmo_boot_sampler_info{source=\"hpet\"} 1\n"
    "zelmo_boot_sampler_samples 60\n"
    "zelmo_boot_sampler_dropped_samples 3\n"
    "zelmo_boot_sampler_late_periods 4\n"
    "zelmo_boot_sampler_outside_samples 2\n"
    "zelmo_boot_sampler_untabled_samples 0\n"
    "zelmo_boot_sampled_images 5\n";

// 200000 ticks at 2 GHz: 100 us a sample.
const SAMPLED_ROW kSampledRows[] = {
    {"TopThreeCut", "3", 200000,
     "zelmo_boot_image_sampled_seconds{image=\"DxeCore\",occurrence=\"1\"} 0.003000\n"
     "zelmo_boot_image_sampled_seconds{image=\"Disk\\\"Io\\\\\xC3\xA9\",occurrence=\"1\"} 0.001200\n"
     "zelmo_boot_image_sampled_seconds{image=\"image@0x7E5F4000\",occurrence=\"1\"} 0.000800\n"},
    {"AllOfThemTwoLoadsApart", "20", 200000,
     "zelmo_boot_image_sampled_seconds{image=\"DxeCore\",occurrence=\"1\"} 0.003000\n"
     "zelmo_boot_image_sampled_seconds{image=\"Disk\\\"Io\\\\\xC3\xA9\",occurrence=\"1\"} 0.001200\n"
     "zelmo_boot_image_sampled_seconds{image=\"image@0x7E5F4000\",occurrence=\"1\"} 0.000800\n"
     "zelmo_boot_image_sampled_seconds{image=\"DxeCore\",occurrence=\"2\"} 0.000700\n"
     "zelmo_boot_image_sampled_seconds{image=\"Tiny\",occurrence=\"1\"} 0.000100\n"},
    {"TimeFromTheRateWithoutAPeriod", "2", 0,
     "zelmo_boot_image_sampled_seconds{image=\"DxeCore\",occurrence=\"1\"} 0.030000\n"
     "zelmo_boot_image_sampled_seconds{image=\"Disk\\\"Io\\\\\xC3\xA9\",occurrence=\"1\"} 0.012000\n"},
    {"NoImageWithTopZero", "0", 200000, ""},
};

class BootMetricsSampled : public ::testing::TestWithParam<SAMPLED_ROW> {};

// At 100 us a sample, DxeCore's 30 samples give 0.003 s; without a period, 1000 Hz makes a sample
// 1 ms and gives 0.030 s. The image with no name is shown by its address, and the second DxeCore
// stays a separate occurrence instead of being added to the first.
TEST_P(BootMetricsSampled, KeepsTheMostSampledImagesAndTheSamplersCounts) {
  FBPT Table = SampleTable();
  Table.Sampler(2, GetParam().PeriodTicks, 60, 2, 6)
      .SampledImage("DxeCore", 30)
      .SampledImage("Disk\"Io\\\xE9", 12)
      .SampledImage("PciBus", 0)
      .SampledImage("", 8, 0x7E5F4000)
      .SampledImage("DxeCore", 7)
      .SampledImage("Tiny", 1);
  BootFolder Folder;
  std::vector<std::string> List = Arguments(Folder, Fpdt(), Table.Done());
  List.insert(List.end(), {"--top", GetParam().Top, "-o", "-"});
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(List, Io), 0) << Io.Err;
  EXPECT_EQ(SamplerLines(Io.Out), std::string(kSamplerCounts) + GetParam().Images);
  // Holds in both directions: the TYPE line must be missing when the row expects no image and
  // present when it expects some.
  EXPECT_EQ(Io.Out.find("# TYPE zelmo_boot_image_sampled_seconds") == std::string::npos, *GetParam().Images == '\0')
      << "a family only with samples of its own";
}

INSTANTIATE_TEST_SUITE_P(Sampler, BootMetricsSampled, ::testing::ValuesIn(kSampledRows), RowName());

TEST(BootMetrics, SaysWhyTheSamplerTookNothingAndSendsNoImageTime) {
  FBPT Table = SampleTable();
  // An image is in the table but has no sample, so it gets no time and sampled_images stays 0. A
  // sampler that took nothing is no failure of the command: the status is 0 and the source label
  // carries the reason.
  Table.Sampler(5, 0, 0, 0, 1).SampledImage("DxeCore", 0);
  BootFolder Folder;
  std::vector<std::string> List = Arguments(Folder, Fpdt(), Table.Done());
  List.insert(List.end(), {"-o", "-"});
  ZelmoBoot::BOOT_TOOL_IO Io;
  ASSERT_EQ(RunTool(List, Io), 0) << Io.Err;
  EXPECT_EQ(SamplerLines(Io.Out),
            "zelmo_boot_sampler_info{source=\"no_vector\"} 1\n"
            "zelmo_boot_sampler_samples 0\n"
            "zelmo_boot_sampler_dropped_samples 3\n"
            "zelmo_boot_sampler_late_periods 4\n"
            "zelmo_boot_sampler_outside_samples 0\n"
            "zelmo_boot_sampler_untabled_samples 0\n"
            "zelmo_boot_sampled_images 0\n");
}

TEST(BootMetrics, RefusesBadUsageAndAnOutputItCannotWrite) {
  BootFolder Folder;
  const std::vector<std::string> Base = Arguments(Folder, Fpdt(), SampleFbpt());
  struct ROW {
    std::vector<std::string> Extra;
    const char *Message;
  };
  // Each row appends to arguments that work, so the added words alone cause the refusal. 1001 is
  // the first value above the limit, and --history comes last so that nothing follows it as its
  // value.
  for (const ROW &Row :
       {ROW{{"--top", "1001"}, "--top needs a whole number from 0 to 1000"},
        ROW{{"--top", "-1"}, "--top needs a whole number"},
        ROW{{"--boots", "0"}, "--boots needs a whole number from 1"}, ROW{{"--color"}, "unknown option --color"},
        ROW{{"boot.prom"}, "takes no file: boot.prom"}, ROW{{"--history"}, "--history needs a value"},
        ROW{{"-o", Folder.Path("no-folder/zelmo-boot.prom")}, "no-folder/zelmo-boot.prom: cannot create a file"}}) {
    std::vector<std::string> List = Base;
    List.insert(List.end(), Row.Extra.begin(), Row.Extra.end());
    ZelmoBoot::BOOT_TOOL_IO Io;
    EXPECT_EQ(RunTool(List, Io), 2) << Row.Message;
    EXPECT_NE(Io.Err.find(Row.Message), std::string::npos) << Io.Err;
  }
}

struct HISTORY_ROW {
  const char *Name;
  // The history file's text before this boot: one line for each boot, with its identity, a space
  // and its firmware time in nanoseconds.
  std::string Before;
  std::size_t Boots;
  // How many earlier boots the median is taken over. This boot is not among them, so the first
  // boot gives 0.
  std::size_t Counted;
  double Median;
  std::string After;
  bool Warned;
};

// An even count takes the mean of the middle two: 1 s and 3 s give 2.0. The limit applies to
// earlier boots, so with 2 the oldest line goes and three remain once this boot is added. A boot
// already listed has its line replaced and is not counted. One bad line discards the whole
// history, good lines included, with a warning.
const HISTORY_ROW kHistories[] = {
    {"the first boot", "", 10, 0, 0.0, "now 5000000000\n", false},
    {"an odd count", "a 3000000000\nb 1000000000\nc 2000000000\n", 10, 3, 2.0,
     "a 3000000000\nb 1000000000\nc 2000000000\nnow 5000000000\n", false},
    {"an even count", "a 3000000000\nb 1000000000\n", 10, 2, 2.0, "a 3000000000\nb 1000000000\nnow 5000000000\n",
     false},
    {"the same boot again", "a 1000000000\nnow 9000000000\n", 10, 1, 1.0, "a 1000000000\nnow 5000000000\n", false},
    {"older boots than the limit", "a 9000000000\nb 1000000000\nc 3000000000\n", 2, 2, 2.0,
     "b 1000000000\nc 3000000000\nnow 5000000000\n", false},
    {"a line that does not parse", "a 1000000000\nb x\n", 10, 0, 0.0, "now 5000000000\n", true},
    {"a boot id that only starts like this one", "nowx 1000000000\n", 10, 1, 1.0, "nowx 1000000000\nnow 5000000000\n",
     false},
};

class FirmwareHistory : public ::testing::TestWithParam<HISTORY_ROW> {};

TEST_P(FirmwareHistory, GivesTheMedianOfTheBootsBeforeThisOne) {
  ZelmoBoot::FIRMWARE_HISTORY History;
  std::string Warning;
  // Works on text alone: the old file's contents go in and the new contents come back, so no row
  // needs a folder. The median is in seconds although the lines hold nanoseconds.
  EXPECT_EQ(ZelmoBoot::UpdateFirmwareHistory(GetParam().Before, "now", 5000000000, GetParam().Boots, History, Warning),
            GetParam().After);
  EXPECT_EQ(History.Boots, GetParam().Counted);
  EXPECT_DOUBLE_EQ(History.MedianSeconds, GetParam().Median);
  EXPECT_EQ(!Warning.empty(), GetParam().Warned) << Warning;
}

INSTANTIATE_TEST_SUITE_P(Files, FirmwareHistory, ::testing::ValuesIn(kHistories), RowName());

TEST(BootMetrics, KeepsTheHistoryAcrossBootsAndWritesTheMedian) {
  BootFolder Folder;
  std::vector<std::string> List = Arguments(Folder, Fpdt(), SampleFbpt());
  List.insert(List.end(), {"--history", Folder.Path("firmware-boots")});
  ZelmoBoot::BOOT_TOOL_IO First;
  ASSERT_EQ(RunTool(List, First), 0) << First.Err;
  EXPECT_EQ(BootFolder::Read(Folder.Path("zelmo-boot.prom")).find("median"), std::string::npos);
  // A new identity makes the same tables count as another boot, so the second run finds one
  // earlier boot, of 6.1 s.
  Folder.Write("boot_id", "5a2b9c1d-0000-4000-8000-000000000002\n");
  ZelmoBoot::BOOT_TOOL_IO Second;
  ASSERT_EQ(RunTool(List, Second), 0) << Second.Err;
  const std::string Text = BootFolder::Read(Folder.Path("zelmo-boot.prom"));
  EXPECT_NE(Text.find("\nzelmo_boot_firmware_median_seconds 6.1\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nzelmo_boot_firmware_median_boots 1\n"), std::string::npos) << Text;

  // This text is refused as an identity. The run ends with status 2 and adds no line to the
  // history, which keeps the two boots from before.
  Folder.Write("boot_id", "a boot\n");
  ZelmoBoot::BOOT_TOOL_IO Refused;
  EXPECT_EQ(RunTool(List, Refused), 2);
  EXPECT_NE(Refused.Err.find("boot_id: not this boot's identity"), std::string::npos) << Refused.Err;
  EXPECT_NE(BootFolder::Read(Folder.Path("zelmo-boot.prom")).find("zelmo_boot_firmware_seconds 6.100000000\n"),
            std::string::npos)
      << "the metrics are written all the same";
  EXPECT_EQ(BootFolder::Read(Folder.Path("firmware-boots")),
            "3f1c0a52-7f0e-4d0e-9a51-0c9d2b1e6a11 6100000000\n5a2b9c1d-0000-4000-8000-000000000002 6100000000\n");
}

}  // namespace
