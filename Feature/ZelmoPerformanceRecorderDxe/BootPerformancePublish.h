// Hands the recorder's log to the OS: an FPDT installed through the ACPI table protocol where the
// firmware has none, pointing to an FBPT in reserved memory that is filled when boot services end.
#ifndef ZELMO_BOOT_PERFORMANCE_PUBLISH_H_
#define ZELMO_BOOT_PERFORMANCE_PUBLISH_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Called once the recorder's protocols are installed. Looks for an FPDT in the tables the system
// table's ACPI 2.0 entry points to, and when there is none allocates the FBPT for the whole log,
// installs the FPDT, wraps LoadImage and ExitBootServices (the loader's start is the boot records'
// StartImage record) and starts the frequency's timer. Without the ACPI table protocol yet it
// wraps them and starts the timer all the same, and the first LoadImage that finds the protocol
// publishes. Never fails the recorder: what happened is in BootPerformanceTableState().
VOID PublishBootPerformance(EFI_SYSTEM_TABLE *SystemTable, UINT64 EntryTicks);

// ZELMO_RECORDER_BOOT_TABLE_* of Protocol/ZelmoPerformanceRecorder.h.
UINT64 BootPerformanceTableState(VOID);
// Ticks per second the FPDT's times use, as known now: the firmware's timer gives it once its span
// is complete, and the hand-over, where it did not, measures against Stall; 0 until then, and
// where no table is or will be published.
UINT64 BootPerformanceCounterFrequency(VOID);

// Forgets what a previous load published. Host tests only: each test is a new boot, with new
// firmware tables.
VOID BootPerformanceForget(VOID);

UEFI_C_END

#endif  // ZELMO_BOOT_PERFORMANCE_PUBLISH_H_
