// Every check a scenario can name, by the name Tests/Bench/Scenarios.cmake gives it. A new check
// is a function in one of the Checks*.cpp files, declared in Checks.h, and a row here.
#include "Checks.h"

#include <array>

namespace ZelmoJudge {

namespace {

constexpr auto kChecks = std::to_array<CHECK>({
    {"quiet-first-load", CheckQuietFirstLoad},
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
    {"boot-records-in-boot-2", CheckBootRecordsInBoot2},
    {"boot-records-in-boot-2-in-order", CheckBootRecordsInBoot2InOrder},
    {"boot-records-of-the-volume", CheckBootRecordsOfTheVolume},
    {"linux-basic-record", CheckLinuxBasicRecord},
    {"linux-same-regions", CheckLinuxSameRegions},
    {"linux-own-fpdt-untouched", CheckLinuxOwnFpdtUntouched},
});

// A scenario names its checks in lower-case words joined by dashes, and one name is one check:
// a second row of a name would leave the scenario running whichever the lookup finds first.
constexpr bool WellNamed(std::string_view Name) {
  if (Name.empty() || Name.front() == '-' || Name.back() == '-' || Name.find("--") != std::string_view::npos) {
    return false;
  }
  for (char Character : Name) {
    if (!((Character >= 'a' && Character <= 'z') || (Character >= '0' && Character <= '9') || Character == '-')) {
      return false;
    }
  }
  return true;
}

template <std::size_t Count>
constexpr bool NamedOnceEach(const std::array<CHECK, Count> &Table) {
  for (std::size_t Index = 0; Index < Count; Index++) {
    if (!WellNamed(Table[Index].Name) || Table[Index].Run == nullptr) {
      return false;
    }
    for (std::size_t Other = Index + 1; Other < Count; Other++) {
      if (Table[Index].Name == Table[Other].Name) {
        return false;
      }
    }
  }
  return true;
}

static_assert(NamedOnceEach(kChecks), "Checks.cpp: every check needs its own name (lower-case words and dashes)");

}  // namespace

std::span<const CHECK> Checks() { return kChecks; }

}  // namespace ZelmoJudge
