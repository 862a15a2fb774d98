// zelmo-boot's costs on one thread: reading marks.csv at 1, 10 and 100 times a full log (its time
// per row should stay flat), and compare over two sides of 10 boots of 4096 regions each, as the
// command runs it (files read, regions matched, table made) and in its parts. Host figures,
// printed for run-benchmarks.sh, the best of 5 runs each after one unmeasured:
//   "boot-read TIMES ROWS BYTES MS"  "boot-compare PART MS"
#include "BestOf.h"
#include "Tools/ZelmoBoot/BootCompare.h"
#include "ZelmoReportLib/Host/BootCsv.h"
#include "Tools/ZelmoBoot/BootTool.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ZelmoBoot;

constexpr std::size_t kRegions = 4096;  // one full log
constexpr std::size_t kBoots = 10;

std::uint64_t Next(std::uint64_t &State) {
  std::uint64_t Value = (State += 0x9E3779B97F4A7C15ULL);
  Value = (Value ^ (Value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Value = (Value ^ (Value >> 27)) * 0x94D049BB133111EBULL;
  return Value ^ (Value >> 31);
}

// One boot as the report writes it: 64 drivers of 64 regions, each driver an outer region around
// its stages; a token repeats within a driver, so regions are told apart by occurrence. Seed varies
// every duration by up to 4 %, as boots of one machine differ.
std::string BootCsv(std::uint64_t Seed, std::size_t Copies = 1) {
  std::string Text = "start_us,duration_us,depth,module,token,handle\r\n";
  std::uint64_t State = Seed;
  std::uint64_t Start = 0;
  char Row[160];
  for (std::size_t Copy = 0; Copy < Copies; Copy++) {
    for (std::size_t Driver = 0; Driver < kRegions / 64; Driver++) {
      const std::uint64_t Outer = Start;
      std::uint64_t Inner = Start + 10;
      std::string Rows;
      for (std::size_t Stage = 0; Stage < 63; Stage++) {
        const std::uint64_t Base = 200 + (Stage * 37 + Driver * 11) % 2000;
        const std::uint64_t Length = Base + Next(State) % (Base / 25 + 1);
        std::snprintf(Row, sizeof(Row), "%llu,%llu,1,PlatformDxeDriver%02zu,Stage%zu,0x000000007E5F%04zX\r\n",
                      static_cast<unsigned long long>(Inner), static_cast<unsigned long long>(Length), Driver,
                      Stage % 20, Driver);
        Rows += Row;
        Inner += Length + 5;
      }
      std::snprintf(Row, sizeof(Row), "%llu,%llu,0,PlatformDxeDriver%02zu,EntryPoint,0x000000007E5F%04zX\r\n",
                    static_cast<unsigned long long>(Outer), static_cast<unsigned long long>(Inner - Outer), Driver,
                    Driver);
      Text += Row + Rows;
      Start = Inner + 100;
    }
  }
  return Text;
}

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "ZelmoBootSpeed: %s\n", What.c_str());
  std::exit(2);
}

}  // namespace

int main() {
  BOOT_CSV_LIMITS Limits;
  Limits.MaximumBytes = std::size_t(1) << 30;
  for (const std::size_t Times : {1, 10, 100}) {
    const std::string Text = BootCsv(1, Times);
    std::size_t Rows = 0;
    const double Ms = BestMs([&] {
      BOOT Boot;
      BOOT_CSV_ERROR Error;
      if (!ReadBootCsv(Text, "boot.csv", Boot, Error, Limits)) {
        Fail(Error.Message());
      }
      Rows = Boot.Regions.size();
    });
    std::printf("boot-read %zux %zu %zu %.3f\n", Times, Rows, Text.size(), Ms);
  }

  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("zelmo-boot-benchmark-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  std::vector<std::string> Arguments = {"compare"};
  std::vector<BOOT> Boots(2 * kBoots);
  std::size_t Bytes = 0;
  for (std::size_t Index = 0; Index < 2 * kBoots; Index++) {
    if (Index == kBoots) {
      Arguments.push_back("--");
    }
    const std::string Path = (Folder / ("boot-" + std::to_string(Index) + ".csv")).string();
    const std::string Text = BootCsv(1000 + Index);
    std::ofstream(Path, std::ios::binary) << Text;
    Bytes += Text.size();
    Arguments.push_back(Path);
    BOOT_CSV_ERROR Error;
    if (!ReadBootCsv(Text, Path, Boots[Index], Error)) {
      Fail(Error.Message());
    }
  }
  Arguments.insert(Arguments.end(), {"--budget", "5", "--floor", "50"});

  const double Command = BestMs([&] {
    BOOT_TOOL_IO Io;
    if (RunBootTool(Arguments, Io) == kExitBadInput) {
      Fail(Io.Err);
    }
  });
  std::vector<const BOOT *> Sides[2];
  for (std::size_t Index = 0; Index < 2 * kBoots; Index++) {
    Sides[Index / kBoots].push_back(&Boots[Index]);
  }
  BOOT_COMPARISON Comparison;
  const double Match = BestMs([&] { Comparison = CompareBoots(Sides[0], Sides[1], BOOT_BUDGET{5, 50}); });
  std::string Text;
  const double Table = BestMs([&] { Text = RenderComparisonText(Comparison, false); });
  const double Json = BestMs([&] { Text = RenderComparisonJson(Comparison); });
  std::filesystem::remove_all(Folder);

  std::printf("boot-compare-input %zu %zu %zu %zu\n", kBoots, kRegions, Bytes, Comparison.Regions.size());
  std::printf("boot-compare command %.3f\n", Command);
  std::printf("boot-compare match %.3f\n", Match);
  std::printf("boot-compare table %.3f\n", Table);
  std::printf("boot-compare json %.3f\n", Json);
  return 0;
}
