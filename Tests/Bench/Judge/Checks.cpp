// Every check a scenario can name, by the name Tests/Bench/Scenarios.cmake gives it. A new check
// is a function in one of the Checks*.cpp files, declared in Checks.h, and a row here.
#include "Checks.h"

#include <array>

namespace ZelmoJudge {

namespace {

// std::to_array takes the length from the rows, so a new row needs no count changed, and naming
// CHECK as the element type lets each braced pair become one. The table is constexpr because the
// static_assert below reads it while compiling. The names are plain strings to the compiler: one
// changed here but not in the scenarios still builds. A function declared in Checks.h but given no
// row builds too, yet cannot be reached by name through this table.
constexpr auto kChecks = std::to_array<CHECK>({
    {"quiet-first-load", CheckQuietFirstLoad},
    {"image-map-counted", CheckImageMapCounted},
    {"quiet-marks", CheckQuietMarks},
    {"quiet-second-load", CheckQuietSecondLoad},
    {"assertion-on-console", CheckAssertionOnConsole},
    {"assertion-on-pci-uart", CheckAssertionOnPciUart},
    {"assertion-on-console-in-shell", CheckAssertionOnConsoleInShell},
    {"client-version", CheckClientVersion},
    {"report-table", CheckReportTable},
    {"report-through-basic", CheckReportThroughBasic},
    {"probe-lines", CheckProbeLines},
    {"boot-program-refused", CheckBootProgramRefused},
    {"nothing-of-ours-ran", CheckNothingOfOursRan},
    {"report-in-shell", CheckReportInShell},
    {"dxe-report-in-shell", CheckDxeReportInShell},
    {"demo-report-in-shell", CheckDemoReportInShell},
    {"added-in-boot-1", CheckAddedInBoot1},
    {"installed-in-boot-2", CheckInstalledInBoot2},
    {"removed-in-boot-3", CheckRemovedInBoot3},
    {"dump-names-image", CheckDumpNamesImage},
    {"dump-names-pdb", CheckDumpNamesPdb},
    {"dispatched-before-shell", CheckDispatchedBeforeShell},
    {"no-recorder-in-shell", CheckNoRecorderInShell},
    {"same-boot-but-ours", CheckSameBootButOurs},
    {"report-files", CheckReportFiles},
    {"report-files-untimed", CheckReportFilesUntimed},
    {"dxe-report-files", CheckDxeReportFiles},
    {"demo-report-files", CheckDemoReportFiles},
    {"report-trace", CheckReportTrace},
    {"demo-report-trace", CheckDemoReportTrace},
    {"report-delete-warning", CheckReportDeleteWarning},
    {"sampled-report-top-five", CheckSampledReportTopFive},
    {"boot-records-in-boot-2", CheckBootRecordsInBoot2},
    {"boot-records-in-boot-2-in-order", CheckBootRecordsInBoot2InOrder},
    {"boot-records-of-the-volume", CheckBootRecordsOfTheVolume},
    {"linux-basic-record", CheckLinuxBasicRecord},
    {"linux-same-regions", CheckLinuxSameRegions},
    {"fpdt-connects-named", CheckFpdtConnectsNamed},
    {"linux-own-fpdt-untouched", CheckLinuxOwnFpdtUntouched},
    {"linux-metrics-match-read", CheckLinuxMetricsMatchRead},
    {"linux-metrics-not-ours", CheckLinuxMetricsNotOurs},
    {"linux-loader-is-systemd-boot", CheckLinuxLoaderIsSystemdBoot},
    {"linux-loader-is-the-shell", CheckLinuxLoaderIsTheShell},
    {"linux-timers-handed-over", CheckLinuxTimersHandedOver},
    {"linux-sampled-table", CheckLinuxSampledTable},
    {"sampler-spin-in-sample-dxe", CheckSamplerSpinInSampleDxe},
    {"sampler-spin-in-bench", CheckSamplerSpinInBench},
});

// Runs at compile time, so a name that breaks the rule stops the build before a scenario could
// meet two rows of one name. Digits count as part of a word, as in "added-in-boot-1".
static_assert(ChecksNamedOnceEach(kChecks),
              "Checks.cpp: every check needs a name of its own, lower-case words and dashes");

}  // namespace

// The span points into kChecks and copies nothing. The array has static storage, so a caller may
// keep the span for as long as the program runs, and its elements are const, so no caller can
// alter a row.
std::span<const CHECK> Checks() { return kChecks; }

}  // namespace ZelmoJudge
