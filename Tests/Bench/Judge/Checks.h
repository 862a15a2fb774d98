// The checks a scenario names in Tests/Bench/Scenarios.cmake (CHECKS), one function each,
// grouped by what they read; Checks.cpp lists them by name.
#ifndef ZELMO_JUDGE_CHECKS_H_
#define ZELMO_JUDGE_CHECKS_H_

#include "Judge.h"

#include <string_view>

namespace ZelmoJudge {

// A sample's regions in the report: its module's outer region around three stages of known length
// (Stage5ms, Stage10ms, Stage20ms), made by the sample client in the shell or the sample DXE
// driver during DXE.
struct SAMPLE {
  std::string_view Module;
  std::string_view Outer;
};
inline constexpr SAMPLE kClient = {"ZelmoSampleClient", "SampleWork"};
inline constexpr SAMPLE kDxe = {"ZelmoSampleDxe", "SampleDxeWork"};

// The bench application's serial log (ChecksSerial.cpp).
void CheckQuietFirstLoad(JUDGING &Judging);
void CheckQuietMarks(JUDGING &Judging);
void CheckQuietSecondLoad(JUDGING &Judging);
void CheckAssertionOnConsole(JUDGING &Judging);
void CheckAssertionOnPciUart(JUDGING &Judging);
void CheckAssertionOnConsoleInShell(JUDGING &Judging);
void CheckClientVersion(JUDGING &Judging);
void CheckReportTable(JUDGING &Judging);
void CheckReportThroughBasic(JUDGING &Judging);
void CheckProbeLines(JUDGING &Judging);
void CheckBootProgramRefused(JUDGING &Judging);
void CheckNothingOfOursRan(JUDGING &Judging);
void CheckImageMapCounted(JUDGING &Judging);

// The shell sessions' consoles (ChecksShell.cpp).
void CheckReportInShell(JUDGING &Judging);
void CheckDxeReportInShell(JUDGING &Judging);
void CheckDemoReportInShell(JUDGING &Judging);
void CheckAddedInBoot1(JUDGING &Judging);
void CheckInstalledInBoot2(JUDGING &Judging);
void CheckRemovedInBoot3(JUDGING &Judging);
void CheckDumpNamesImage(JUDGING &Judging);
void CheckDumpNamesPdb(JUDGING &Judging);
void CheckDispatchedBeforeShell(JUDGING &Judging);
void CheckNoRecorderInShell(JUDGING &Judging);
void CheckSameBootButOurs(JUDGING &Judging);

// The report's files (ChecksReportFiles.cpp).
void CheckReportFiles(JUDGING &Judging);
void CheckReportFilesUntimed(JUDGING &Judging);
void CheckDxeReportFiles(JUDGING &Judging);
void CheckDemoReportFiles(JUDGING &Judging);
void CheckReportTrace(JUDGING &Judging);
void CheckDemoReportTrace(JUDGING &Judging);
void CheckReportDeleteWarning(JUDGING &Judging);
void CheckSampledReportTopFive(JUDGING &Judging);

// The recorder's records of the boot (ChecksBootRecords.cpp).
void CheckBootRecordsInBoot2(JUDGING &Judging);
void CheckBootRecordsInBoot2InOrder(JUDGING &Judging);
void CheckBootRecordsOfTheVolume(JUDGING &Judging);

// What Linux read back (ChecksLinux.cpp).
void CheckLinuxBasicRecord(JUDGING &Judging);
void CheckLinuxSameRegions(JUDGING &Judging);
void CheckFpdtConnectsNamed(JUDGING &Judging);
void CheckLinuxOwnFpdtUntouched(JUDGING &Judging);
void CheckLinuxMetricsMatchRead(JUDGING &Judging);
void CheckLinuxMetricsNotOurs(JUDGING &Judging);
void CheckLinuxLoaderIsSystemdBoot(JUDGING &Judging);
void CheckLinuxLoaderIsTheShell(JUDGING &Judging);
void CheckLinuxTimersHandedOver(JUDGING &Judging);
void CheckLinuxSampledTable(JUDGING &Judging);

// The recorder's sampler (ChecksSampler.cpp).
void CheckSamplerSpinInSampleDxe(JUDGING &Judging);
void CheckSamplerSpinInBench(JUDGING &Judging);

}  // namespace ZelmoJudge

#endif  // ZELMO_JUDGE_CHECKS_H_
