// The report's model and renderers at the largest log a recorder may hold, on shapes that cost the
// nesting most: a boot of nested stages, one chain as deep as the log, regions that overlap
// without nesting (by the hundred and all at once), every record a module of its own, and
// children logged before their parents.
// Host figures, printed for run-benchmarks.sh: "report-build SHAPE RECORDS BUILD_MS RENDER_MS".
#include "ZelmoReportLib/ReportRender.h"

#include <Protocol/ZelmoPerformanceRecorder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UINTN kRecords = ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY;
constexpr UINT64 kFrequency = 1000000;  // one tick a microsecond, so that the shapes hold in the trace too

GAUGE_DATA_ENTRY Record(const std::string &Token, const std::string &Module, UINT64 Start, UINT64 End) {
  GAUGE_DATA_ENTRY Entry{};
  std::strncpy(Entry.Token, Token.c_str(), sizeof(Entry.Token) - 1);
  std::strncpy(Entry.Module, Module.c_str(), sizeof(Entry.Module) - 1);
  Entry.StartTimeStamp = Start;
  Entry.EndTimeStamp = End;
  return Entry;
}

// 1024 drivers, each an outer region around 63 stages, every third stage with a step inside.
std::vector<GAUGE_DATA_ENTRY> NestedBoot() {
  std::vector<GAUGE_DATA_ENTRY> Records;
  UINT64 Tick = 1000;
  for (unsigned Driver = 0; Records.size() < kRecords; Driver++) {
    const std::string Module = "Dxe" + std::to_string(Driver);
    const std::size_t Outer = Records.size();
    const UINT64 Start = Tick;
    Records.push_back(Record("Start", Module, Start, 0));
    for (unsigned Stage = 0; Stage < 63 && Records.size() < kRecords; Stage++) {
      const UINT64 Length = 1000 + (Stage * 37 + Driver * 11) % 9000;
      Records.push_back(Record("Stage" + std::to_string(Stage), Module, Tick, Tick + Length));
      if (Stage % 3 == 0 && Records.size() < kRecords) {
        Records.push_back(Record("Step", Module, Tick + 10, Tick + Length / 2));
      }
      Tick += Length + 50;
    }
    Records[Outer].EndTimeStamp = Tick;
    Tick += 500;
  }
  return Records;
}

std::vector<GAUGE_DATA_ENTRY> OneDeepChain() {
  std::vector<GAUGE_DATA_ENTRY> Records;
  for (UINT64 Index = 0; Index < kRecords; Index++) {
    Records.push_back(Record("Level", "Chain", 1000 + Index, 1000 + 2 * kRecords - Index));
  }
  return Records;
}

// Each region overlaps the next 99 without nesting: the climb is longest here.
std::vector<GAUGE_DATA_ENTRY> Staircase() {
  std::vector<GAUGE_DATA_ENTRY> Records;
  for (UINT64 Index = 0; Index < kRecords; Index++) {
    Records.push_back(Record("Step", "Stairs", 1000 + 10 * Index, 1000 + 10 * Index + 1000));
  }
  return Records;
}

// Every region overlaps every other without nesting: a trace track each, the bounded search's case.
std::vector<GAUGE_DATA_ENTRY> AllOverlapping() {
  std::vector<GAUGE_DATA_ENTRY> Records;
  for (UINT64 Index = 0; Index < kRecords; Index++) {
    Records.push_back(Record("Wide", "Overlap", 1000 + 10 * Index, 1000 + 10 * kRecords + 10 * Index));
  }
  return Records;
}

std::vector<GAUGE_DATA_ENTRY> EveryRecordItsOwnModule() {
  std::vector<GAUGE_DATA_ENTRY> Records;
  for (UINT64 Index = 0; Index < kRecords; Index++) {
    Records.push_back(Record("Load", "Module" + std::to_string(Index), 1000 + 100 * Index, 1050 + 100 * Index));
  }
  return Records;
}

std::vector<GAUGE_DATA_ENTRY> ChildrenFirst() {
  std::vector<GAUGE_DATA_ENTRY> Records = NestedBoot();
  std::reverse(Records.begin(), Records.end());
  return Records;
}

void Discard(VOID *, CONST CHAR8 *, UINTN) {}

double Milliseconds(std::chrono::steady_clock::duration Duration) {
  return std::chrono::duration<double, std::milli>(Duration).count();
}

void Measure(const char *Shape, const std::vector<GAUGE_DATA_ENTRY> &Records) {
  std::vector<REPORT_REGION> Regions(Records.size());
  std::vector<REPORT_MODULE> Modules(Records.size());
  REPORT Report;
  double Build = 1e9;
  double Render = 1e9;
  for (int Run = 0; Run < 5; Run++) {
    auto Start = std::chrono::steady_clock::now();
    if (ReportBuild(Report, Records.data(), Records.size(), Regions.data(), Modules.data(), kFrequency, {}) !=
        EFI_SUCCESS) {
      std::printf("report-build %s failed\n", Shape);
      return;
    }
    auto Built = std::chrono::steady_clock::now();
    const REPORT_SINK Sink{Discard, nullptr};
    ReportRenderTable(Report, "fixed", Sink);
    ReportRenderCsv(Report, Sink);
    ReportRenderSvg(Report, Sink);
    ReportRenderTrace(Report, Sink);
    auto Rendered = std::chrono::steady_clock::now();
    Build = std::min(Build, Milliseconds(Built - Start));
    Render = std::min(Render, Milliseconds(Rendered - Built));
  }
  std::printf("report-build %s %zu %.2f %.2f depth %u modules %zu tracks %u\n", Shape, Records.size(), Build, Render,
              Report.MaximumDepth, static_cast<std::size_t>(Report.ModuleCount), Report.TrackCount);
}

}  // namespace

int main() {
  Measure("nested-boot", NestedBoot());
  Measure("one-deep-chain", OneDeepChain());
  Measure("staircase", Staircase());
  Measure("all-overlapping", AllOverlapping());
  Measure("every-record-its-own-module", EveryRecordItsOwnModule());
  Measure("children-logged-first", ChildrenFirst());
  return 0;
}
