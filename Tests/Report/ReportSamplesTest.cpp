// The sampled time: samples charged to the image that held their address at their moment and to
// the start or connect they fell in, and the section, samples.folded and flame.svg made of them.
#include "ZelmoReportLib/ReportRender.h"
#include "ZelmoReportLib/ReportSampleRender.h"
#include "ZelmoReportLib/ReportSamples.h"
#include "FakeSampler.h"
#include "RenderedText.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// 1 MHz: a tick is a microsecond, so that the rows read as times.
constexpr UINT64 kFrequency = 1000000;

// The DXE core was there before the recorder; Old was unloaded at 5000 and New loaded into its
// range at 6000; Top reaches the end of the address space.
std::vector<ZELMO_SAMPLED_IMAGE> Images() {
  FakeSampler Sampler;
  Sampler.AddImage("DxeCore", 0x7F000000, 0x40000, 0, 0, 0x100);
  Sampler.AddImage("Old", 0x7E000000, 0x10000, 1000, 5000, 0x200);
  Sampler.AddImage("New", 0x7E000000, 0x8000, 6000, 0, 0x300);
  Sampler.AddImage("Next", 0x7E010000, 0x1000, 1000, 0, 0x400);
  Sampler.AddImage("Top", 0xFFFFFFFFFFFFF000, 0x1000, 1000, 0, 0x500);
  return Sampler.Images;
}

GAUGE_DATA_ENTRY Record(const char *Token, const char *Module, UINT64 Handle, UINT64 Start, UINT64 End) {
  GAUGE_DATA_ENTRY Entry{};
  Entry.Handle = Handle;
  std::strncpy(Entry.Token, Token, sizeof(Entry.Token) - 1);
  std::strncpy(Entry.Module, Module, sizeof(Entry.Module) - 1);
  Entry.StartTimeStamp = Start;
  Entry.EndTimeStamp = End;
  return Entry;
}

// The boot manager's start holds a connect and a driver's start; a connect never ended runs on.
struct BOOT {
  std::vector<GAUGE_DATA_ENTRY> Records = {
      Record("LoadImage", "Old", 0x200, 1000, 0),
      Record("LoadImage", "New", 0x300, 6001, 0),
      Record("StartImage", "BdsDxe", 0x600, 7000, 12000),
      Record("ConnectController", "PciRoot(0x0)", 0x700, 8000, 9000),
      Record("StartImage", "Driver", 0x800, 10000, 11000),
      Record("ConnectController", "Late", 0x900, 20000, 0),
  };
  std::vector<REPORT_KIND> Kinds = {REPORT_KIND::ImageLoaded,  REPORT_KIND::ImageLoaded,
                                    REPORT_KIND::ImageStarted, REPORT_KIND::ControllerConnected,
                                    REPORT_KIND::ImageStarted, REPORT_KIND::ControllerConnected};
  std::vector<REPORT_REGION> Regions = std::vector<REPORT_REGION>(Records.size());
  std::vector<REPORT_MODULE> Modules = std::vector<REPORT_MODULE>(Records.size());
  REPORT Report{};
  std::vector<ZELMO_SAMPLED_IMAGE> Images = ::Images();
  std::vector<ZELMO_SAMPLE> Samples;
  ZELMO_SAMPLER_STATISTICS Statistics{};
  std::vector<REPORT_SAMPLE> Storage;
  std::vector<REPORT_SAMPLED_IMAGE> ImageStorage = std::vector<REPORT_SAMPLED_IMAGE>(Images.size());
  std::vector<UINT32> Ranking = std::vector<UINT32>(Images.size());
  std::vector<UINT64> RegionSamples = std::vector<UINT64>(Records.size());
  std::vector<UINT64> SampledUs = std::vector<UINT64>(Records.size(), 12345);
  REPORT_SAMPLING Sampling{};

  BOOT() {
    EXPECT_EQ(ReportBuild(Report, Records.data(), Records.size(), Regions.data(), Modules.data(), kFrequency,
                          REPORT_COUNTS{}, Kinds.data()),
              EFI_SUCCESS);
    Statistics.Source = ZELMO_SAMPLER_SOURCE_HPET;
    Statistics.RateHz = 10000;
    Statistics.Vector = 0xD7;
    Statistics.PeriodTicks = 100;  // 100 µs at 1 MHz
    Statistics.Capacity = 4096;
  }

  EFI_STATUS Attribute() {
    Statistics.Count = Samples.size();
    Storage.resize(Samples.size());
    return ReportAttributeSamples(Sampling, Report, Statistics, Samples.data(), Samples.size(), Images.data(),
                                  Images.size(), Storage.data(), ImageStorage.data(), Ranking.data(),
                                  RegionSamples.data(), SampledUs.data());
  }

  // The one sample's image and offset, and its region's module ("" between dispatches).
  std::string Where() const {
    const REPORT_SAMPLE &Sample = Storage.at(0);
    std::string Name = Sample.Image == kReportNoImage ? "outside" : Images[Sample.Image].Name;
    return Name + "+" + std::to_string(Sample.Offset);
  }
  std::string Region() const {
    const UINT32 Index = Storage.at(0).Region;
    return Index == kReportNoParent ? "" : Report.Regions[Index].Record->Module;
  }
};

struct ATTRIBUTION_ROW {
  const char *Name;
  UINT64 Rip;
  UINT64 TimeStamp;
  const char *Where;   // image+offset in decimal, "outside+address" outside every image
  const char *Region;  // the innermost start or connect, "" between dispatches
};

class SampleAttribution : public ::testing::TestWithParam<ATTRIBUTION_ROW> {};

TEST_P(SampleAttribution, ChargesTheImageThatHeldTheAddressThen) {
  const ATTRIBUTION_ROW &Row = GetParam();
  BOOT Boot;
  Boot.Samples = {{Row.Rip, Row.TimeStamp}};
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Where(), Row.Where);
  EXPECT_EQ(Boot.Region(), Row.Region);
  const bool Outside = std::string(Row.Where).rfind("outside", 0) == 0;
  EXPECT_EQ(Boot.Sampling.Outside, Outside ? 1u : 0u);
  EXPECT_EQ(Boot.Sampling.Between, Row.Region[0] == '\0' ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Report, SampleAttribution,
    ::testing::Values(
        ATTRIBUTION_ROW{"at the image's base", 0x7E010000, 3000, "Next+0", ""},
        ATTRIBUTION_ROW{"at its last byte", 0x7E010FFF, 3000, "Next+4095", ""},
        ATTRIBUTION_ROW{"at base plus size", 0x7E011000, 3000, "outside+2113998848", ""},
        ATTRIBUTION_ROW{"in an image there before the recorder", 0x7F001A40, 1, "DxeCore+6720", ""},
        ATTRIBUTION_ROW{"in an image before it was loaded", 0x7E010000, 999, "outside+2113994752", ""},
        ATTRIBUTION_ROW{"in an unloaded image's range while it held it", 0x7E000010, 4999, "Old+16", ""},
        ATTRIBUTION_ROW{"in the old range at its unload", 0x7E000010, 5000, "outside+2113929232", ""},
        ATTRIBUTION_ROW{"in the old range once another image took it", 0x7E000010, 7500, "New+16", "BdsDxe"},
        ATTRIBUTION_ROW{"in the old range past the new image's end", 0x7E008000, 7500, "outside+2113961984", "BdsDxe"},
        ATTRIBUTION_ROW{"outside every image", 0x1000, 3000, "outside+4096", ""},
        ATTRIBUTION_ROW{"at the end of a range that ends at the top of the address space", 0xFFFFFFFFFFFFFFF0, 3000,
                        "Top+4080", ""},
        ATTRIBUTION_ROW{"in a connect inside a start", 0x7F000000, 8500, "DxeCore+0", "PciRoot(0x0)"},
        ATTRIBUTION_ROW{"at a connect's end", 0x7F000000, 9000, "DxeCore+0", "BdsDxe"},
        ATTRIBUTION_ROW{"in a start inside a start", 0x7F000000, 10500, "DxeCore+0", "Driver"},
        ATTRIBUTION_ROW{"after the outer start", 0x7F000000, 12000, "DxeCore+0", ""},
        ATTRIBUTION_ROW{"in a connect never ended", 0x7F000000, 99999, "DxeCore+0", "Late"}),
    RowName());

// Samples in the DXE core's loop and memory fill, a driver's busy wait, and one outside: each
// image's count, time and hottest offsets, the images ranked, and each connect's own time.
BOOT BusyBoot() {
  BOOT Boot;
  auto Add = [&](UINT64 Rip, UINT64 From, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Boot.Samples.push_back({Rip, From + 100 * Index});
    }
  };
  Add(0x7E010020, 2000, 30);  // Next's busy wait, between dispatches
  Add(0x7F001A40, 8000, 8);   // the DXE core in the connect
  Add(0x7F002000, 8800, 2);
  for (UINT64 Offset = 0; Offset < 7; Offset++) {
    Add(0x7F003000 + Offset, 10000 + Offset, 1);  // seven offsets once each, in the driver's start
  }
  Add(0x7E000100, 7000, 3);  // New, in the boot manager's start
  Add(0x12345, 7500, 1);
  return Boot;
}

TEST(ReportSamples, CountsTimesHotOffsetsAndRanksEachImage) {
  BOOT Boot = BusyBoot();
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  const REPORT_SAMPLING &Sampling = Boot.Sampling;
  ASSERT_EQ(Sampling.SampleCount, 51u);
  EXPECT_EQ(Sampling.Outside, 1u);
  EXPECT_EQ(Sampling.Between, 30u);

  const REPORT_SAMPLED_IMAGE &Core = Sampling.Images[0];
  EXPECT_EQ(Core.Samples, 17u);
  EXPECT_EQ(Core.TimeUs, 1700u);  // 17 periods of 100 ticks at 1 MHz
  // Most samples first, then the lower offset; five kept of the nine offsets.
  ASSERT_EQ(Core.HotCount, kReportHotOffsets);
  const REPORT_HOT_OFFSET kHot[] = {{0x1A40, 8}, {0x2000, 2}, {0x3000, 1}, {0x3001, 1}, {0x3002, 1}};
  for (UINTN Index = 0; Index < kReportHotOffsets; Index++) {
    EXPECT_EQ(Core.Hot[Index].Offset, kHot[Index].Offset) << Index;
    EXPECT_EQ(Core.Hot[Index].Samples, kHot[Index].Samples) << Index;
  }
  // Next, the DXE core, New, then the images without samples in the sampler's order.
  const std::vector<UINT32> Ranking(Sampling.Ranking, Sampling.Ranking + Sampling.ImageCount);
  EXPECT_EQ(Ranking, (std::vector<UINT32>{3, 0, 2, 1, 4}));

  // Own samples: the connect 10, the driver's start 7, the boot manager's start only what lies
  // outside both (New's 3 and the one outside every image).
  const REPORT &Report = Boot.Report;
  for (UINTN Index = 0; Index < Report.Count; Index++) {
    const std::string Module = Report.Regions[Index].Record->Module;
    const UINT64 Expected = Module == "PciRoot(0x0)" ? 10 : Module == "Driver" ? 7 : Module == "BdsDxe" ? 4 : 0;
    EXPECT_EQ(Sampling.RegionSamples[Index], Expected) << Module;
    // The picture's image lane: each image loaded gets its image's time, found by handle.
    const UINT64 Lane = Report.Regions[Index].Kind != REPORT_KIND::ImageLoaded ? 0 : Module == "New" ? 300 : 0;
    ASSERT_NE(Report.SampledUs, nullptr);
    EXPECT_EQ(Report.SampledUs[Index], Lane) << Module;
  }
}

TEST(ReportSamples, TimeComesFromThePeriodOrElseTheRate) {
  BOOT Boot;
  Boot.Samples = {{0x7F000000, 1}, {0x7F000000, 2}, {0x7F000000, 3}};
  Boot.Statistics.PeriodTicks = 0;  // the counter's frequency not known yet: the rate asked for
  Boot.Statistics.RateHz = 3000;
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Sampling.Images[0].TimeUs, 1000u);
  Boot.Statistics.RateHz = 0;
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Sampling.Images[0].TimeUs, 0u);
  Boot.Statistics.PeriodTicks = ~0ULL;  // saturates, never wraps to a small time
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Sampling.Images[0].TimeUs, ReportTicksToMicroseconds(~0ULL, kFrequency));
}

TEST(ReportSamples, NoSamplesLeaveThePictureWithoutALaneAndMissingStorageIsRefused) {
  BOOT Boot;
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Report.SampledUs, nullptr);
  EXPECT_EQ(Boot.Sampling.Outside, 0u);

  Boot.Samples = {{0x7F000000, 1}};
  Boot.Report.SampledUs = nullptr;
  Boot.Storage.resize(1);
  REPORT_SAMPLING Sampling{};
  EXPECT_EQ(ReportAttributeSamples(Sampling, Boot.Report, Boot.Statistics, Boot.Samples.data(), 1, Boot.Images.data(),
                                   Boot.Images.size(), nullptr, Boot.ImageStorage.data(), Boot.Ranking.data(),
                                   Boot.RegionSamples.data(), Boot.SampledUs.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReportAttributeSamples(Sampling, Boot.Report, Boot.Statistics, Boot.Samples.data(), 1, Boot.Images.data(),
                                   Boot.Images.size(), Boot.Storage.data(), Boot.ImageStorage.data(), nullptr,
                                   Boot.RegionSamples.data(), Boot.SampledUs.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReportAttributeSamples(Sampling, Boot.Report, Boot.Statistics, Boot.Samples.data(), 1, Boot.Images.data(),
                                   Boot.Images.size(), Boot.Storage.data(), Boot.ImageStorage.data(),
                                   Boot.Ranking.data(), nullptr, Boot.SampledUs.data()),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Boot.Report.SampledUs, nullptr);
}

// ---- The section, samples.folded and flame.svg

std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

int RunTool(const std::string &Command) {
  const int Status = std::system((Command + " 2>&1").c_str());
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::size_t Occurrences(const std::string &Text, const std::string &Part) {
  std::size_t Count = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    Count++;
  }
  return Count;
}

TEST(ReportSamples, TheSectionComesBeforeTheImagesAndMatchesTheCommittedOne) {
  BOOT Boot = BusyBoot();
  Boot.Statistics.Dropped = 4;
  Boot.Statistics.Doubled = 51;
  Boot.Statistics.Late = 2;
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  const std::string Section = RenderedText([&](const REPORT_SINK &Sink) { ReportRenderSampled(Boot.Sampling, Sink); });
  const std::filesystem::path Expected =
      std::filesystem::path(ZELMO_SOURCE_DIR) / "Tests/Report/Expected/sampled-table.txt";
  if (std::getenv("ZELMO_UPDATE_EXPECTED") != nullptr) {
    std::ofstream(Expected, std::ios::binary) << Section;
  }
  EXPECT_EQ(Section, ReadFile(Expected)) << "differs from " << Expected;

  const std::string Table = RenderedText(
      [&](const REPORT_SINK &Sink) { ReportRenderTable(Boot.Report, "measured against Stall", Sink, &Boot.Sampling); });
  const std::size_t Sampled = Table.find("Where the time went, sampled: 51 samples, 5.100 ms, from an HPET comparator");
  ASSERT_NE(Sampled, std::string::npos) << Table;
  EXPECT_LT(Sampled, Table.find("Images loaded: 2")) << Table;
  const std::string Plain =
      RenderedText([&](const REPORT_SINK &Sink) { ReportRenderTable(Boot.Report, "measured against Stall", Sink); });
  EXPECT_EQ(Plain.find("sampled"), std::string::npos) << Plain;
}

TEST(ReportSamples, ASourceThatNeverRanSaysWhyAndListsNoImage) {
  BOOT Boot;
  Boot.Statistics = {};
  Boot.Statistics.Source = ZELMO_SAMPLER_SOURCE_NONE;
  Boot.Statistics.RateHz = 10000;
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  const std::string Section = RenderedText([&](const REPORT_SINK &Sink) { ReportRenderSampled(Boot.Sampling, Sink); });
  EXPECT_EQ(Section, "Where the time went, sampled: not sampled, no source the firmware leaves free (rate 10000 Hz)\n");
}

// One line a stack, phase;image;image+offset, in the order that keeps shared frames together; a
// name that would split a frame or a line is made safe.
TEST(ReportSamples, FoldedStacksAreOneLineEachWithTheirCount) {
  BOOT Boot = BusyBoot();
  std::strcpy(Boot.Images[3].Name, "Ne;xt\n");
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  const std::string Folded =
      RenderedText([&](const REPORT_SINK &Sink) { ReportRenderFolded(ReportSampledStacks(Boot.Sampling), Sink); });
  std::string Expected =
      "start BdsDxe;New;New+0x100 3\n"
      "start BdsDxe;outside any image;0x12345 1\n";
  for (int Offset = 0; Offset < 7; Offset++) {
    Expected += "start Driver;DxeCore;DxeCore+0x300" + std::to_string(Offset) + " 1\n";
  }
  Expected +=
      "connect PciRoot(0x0);DxeCore;DxeCore+0x1A40 8\n"
      "connect PciRoot(0x0);DxeCore;DxeCore+0x2000 2\n"
      "between dispatches;Ne?xt?;Ne?xt?+0x20 30\n";
  EXPECT_EQ(Folded, Expected);
}

// The picture through real tools, xmllint and rsvg-convert, at the size it says; a box per frame,
// shared by the stacks that share it.
TEST(ReportSamples, TheFlameGraphParsesDrawsAndSharesFrames) {
  BOOT Boot = BusyBoot();
  std::strcpy(Boot.Images[2].Name, "<New&>");
  ASSERT_EQ(Boot.Attribute(), EFI_SUCCESS);
  const std::string Flame =
      RenderedText([&](const REPORT_SINK &Sink) { ReportRenderFlame(ReportSampledStacks(Boot.Sampling), Sink); });
  // The root, 4 phases, 5 images under them and 12 offsets.
  EXPECT_EQ(Occurrences(Flame, "<g><title>"), 22u) << Flame;
  EXPECT_NE(Flame.find("<title>connect PciRoot(0x0): 10 samples, 19.6 %, 1.000 ms</title>"), std::string::npos)
      << Flame;
  EXPECT_NE(Flame.find("<title>all samples: 51 samples, 100.0 %, 5.100 ms</title>"), std::string::npos) << Flame;
  EXPECT_NE(Flame.find("&lt;New&amp;&gt;+0x100"), std::string::npos) << Flame;

  const std::filesystem::path Directory = std::filesystem::path(ZELMO_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(Directory);
  for (const auto &[Name, Text] : {std::pair<std::string, std::string>{"flame", Flame},
                                   {"flame-empty", RenderedText([&](const REPORT_SINK &Sink) {
                                      BOOT Empty;
                                      EXPECT_EQ(Empty.Attribute(), EFI_SUCCESS);
                                      ReportRenderFlame(ReportSampledStacks(Empty.Sampling), Sink);
                                    })}}) {
    const std::filesystem::path Svg = Directory / (Name + ".svg");
    const std::filesystem::path Png = Directory / (Name + ".png");
    std::ofstream(Svg, std::ios::binary) << Text;
    std::filesystem::remove(Png);
    EXPECT_EQ(RunTool("xmllint --noout '" + Svg.string() + "'"), 0) << Svg;
    ASSERT_EQ(RunTool("rsvg-convert -o '" + Png.string() + "' '" + Svg.string() + "'"), 0) << Svg;
    const std::string Bytes = ReadFile(Png);
    ASSERT_GE(Bytes.size(), 24u);
    auto Big = [&](std::size_t At) {
      return static_cast<UINT32>(static_cast<UINT8>(Bytes[At]) << 24 | static_cast<UINT8>(Bytes[At + 1]) << 16 |
                                 static_cast<UINT8>(Bytes[At + 2]) << 8 | static_cast<UINT8>(Bytes[At + 3]));
    };
    EXPECT_EQ(Big(16), ReportFlameSize().Width) << Png;
    EXPECT_EQ(Big(20), ReportFlameSize().Height) << Png;
  }
}

}  // namespace
