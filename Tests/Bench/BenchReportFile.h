// The report's file writing on the firmware's own FAT driver, behind a volume whose Delete keeps
// the file and answers EFI_WARN_DELETE_FAILURE, as the UEFI specification lets a driver answer.
#ifndef TESTS_BENCH_BENCH_REPORT_FILE_H_
#define TESTS_BENCH_BENCH_REPORT_FILE_H_

#include <Uefi.h>

// Where run-scenario.sh puts a long file from an earlier run, and finds the new one.
#define BENCH_KEPT_FILE_PATH "\\kept.csv"

// Writes a two-region marks.csv over the file at BENCH_KEPT_FILE_PATH through the report's own
// code, with every Delete on the way kept and answered with the warning; one check per step.
VOID BenchWriteOverAKeptFile(VOID);

#endif  // TESTS_BENCH_BENCH_REPORT_FILE_H_
