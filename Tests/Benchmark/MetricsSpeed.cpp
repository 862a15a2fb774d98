// zelmo-boot metrics on one thread over a full log, 65,536 records (the recorder's largest
// capacity) in the FBPT: the whole command as the unit runs it (FPDT and memory read from files,
// the boot parsed, the metrics file written through a rename) and its parts. Host figures,
// printed for run-benchmarks.sh, the best of 5 runs each after one unmeasured:
//   "boot-metrics-input RECORDS FBPT-BYTES"  "boot-metrics PART MS"
#include "BestOf.h"
#include "FpdtTables.h"
#include "Tools/ZelmoBoot/BootMetrics.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace FpdtTables;

constexpr std::uint64_t kRecords = 65536;

// 64 drivers, each an outer region around 1023 stages, their names repeating within a driver.
Bytes FullFbpt() {
  FBPT Table;
  Table.Basic(2000000000, 5000000000, 5100000000, 8000000000, 8001000000).Summary(kRecords);
  Put(Table.Table, 56 + 32, kRecords, 8);  // the capacity: full
  std::uint64_t Start = 2100000000;
  char Module[32];
  char Token[32];
  for (std::uint64_t Driver = 0; Driver < kRecords / 1024; Driver++) {
    std::snprintf(Module, sizeof(Module), "PlatformDxeDriver%02llu", static_cast<unsigned long long>(Driver));
    Table.Log("EntryPoint", Module, Start, Start + 1023 * 20000 + 10, true);
    for (std::uint64_t Stage = 0; Stage < 1023; Stage++) {
      std::snprintf(Token, sizeof(Token), "Stage%llu", static_cast<unsigned long long>(Stage % 20));
      Table.Log(Token, Module, Start + 5 + Stage * 20000, Start + 5 + Stage * 20000 + 1000 + (Stage * 37) % 9000, true);
    }
    Start += 1023 * 20000 + 100;
  }
  return Table.Done();
}

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "ZelmoMetricsSpeed: %s\n", What.c_str());
  std::exit(2);
}

}  // namespace

int main() {
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("zelmo-metrics-benchmark-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  const Bytes Fbpt = FullFbpt();
  const std::string FpdtPath = (Folder / "FPDT").string();
  const std::string MemoryPath = (Folder / "mem").string();
  std::ofstream(FpdtPath, std::ios::binary) << AsText(Fpdt());
  std::ofstream(MemoryPath, std::ios::binary) << Memory(Fbpt);
  std::ofstream(Folder / "boot_id") << "6c1f2a0e-58b1-4c52-9f3e-2d7b8a41c9e0\n";
  const std::vector<std::string> Arguments = {"metrics",
                                              "-o",
                                              (Folder / "zelmo-boot.prom").string(),
                                              "--fpdt",
                                              FpdtPath,
                                              "--memory",
                                              MemoryPath,
                                              "--sysfs",
                                              "/nonexistent",
                                              "--dmi",
                                              Folder.string(),
                                              "--history",
                                              (Folder / "firmware-boots").string(),
                                              "--boot-id",
                                              (Folder / "boot_id").string()};

  const double Command = BestMs([&] {
    ZelmoBoot::BOOT_TOOL_IO Io;
    if (ZelmoBoot::RunBootTool(Arguments, Io) != ZelmoBoot::kExitSuccess) {
      Fail(Io.Err);
    }
  });
  ZelmoBoot::FIRMWARE_BOOT Boot;
  ZelmoBoot::FPDT_ERROR Error;
  ZelmoBoot::FPDT_SOURCES Sources;
  Sources.Fpdt = FpdtPath;
  Sources.Memory = MemoryPath;
  const double Read = BestMs([&] {
    if (!ZelmoBoot::ReadFirmwareBoot(Sources, Boot, Error)) {
      Fail(Error.Message());
    }
  });
  std::string Text;
  const double Render = BestMs([&] {
    ZelmoBoot::BOOT_METRICS_INPUT Input;
    Input.Boot = &Boot;
    Text = ZelmoBoot::RenderBootMetrics(Input);
  });
  std::filesystem::remove_all(Folder);
  if (Boot.Records.size() != kRecords || Text.find("zelmo_boot_regions 65536\n") == std::string::npos) {
    Fail("the full log did not come back whole");
  }
  std::printf("boot-metrics-input %llu %zu %zu\n", static_cast<unsigned long long>(kRecords), Fbpt.size(), Text.size());
  std::printf("boot-metrics command %.3f\n", Command);
  std::printf("boot-metrics read %.3f\n", Read);
  std::printf("boot-metrics render %.3f\n", Render);
  return 0;
}
