// ZELMO_PERFORMANCE_RECORDER_PROTOCOL: what the recorder driver knows beyond its records, for the
// report. The records themselves are read through the performance protocols' GetGauge members.
// Include this header from C or C++; the caller defines the GUID variable once.
#ifndef ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_
#define ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_

#include <Uefi.h>

#define ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID                                   \
  {                                                                                \
    0x91C23A31, 0x393F, 0x4AA7, { 0xA7, 0x46, 0xDD, 0x3E, 0x4F, 0x43, 0x7F, 0xE0 } \
  }

// Revision 2 added BootPerformanceTable and CounterFrequency to the statistics and Revision to
// the protocol; a caller built against revision 1 (a 32-byte record) must not call a recorder of
// revision 2, which writes all 48 bytes.
#define ZELMO_PERFORMANCE_RECORDER_PROTOCOL_REVISION 2

// What became of the FPDT that hands the log to the OS.
#define ZELMO_RECORDER_BOOT_TABLE_NOT_PUBLISHED 0  // the build turned it off
#define ZELMO_RECORDER_BOOT_TABLE_PUBLISHED 1      // installed; the FBPT is filled when boot services end
#define ZELMO_RECORDER_BOOT_TABLE_FIRMWARE_OWN 2   // the firmware has an FPDT of its own: left untouched
// No ACPI table protocol yet: each gBS->StartImage looks again, until boot services end.
#define ZELMO_RECORDER_BOOT_TABLE_NO_ACPI 3
#define ZELMO_RECORDER_BOOT_TABLE_FAILED 4  // the pages or the installation were refused

// The most records a recorder's log is built to hold; a reader sized for this takes every log.
#define ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY 65536

typedef struct {
  UINT64 Capacity;              // records the log holds at most
  UINT64 Count;                 // records in the log
  UINT64 DroppedMarks;          // starts refused because the log was full
  UINT64 UnmatchedEnds;         // ends that found no open region with the same values
  UINT64 BootPerformanceTable;  // ZELMO_RECORDER_BOOT_TABLE_*
  UINT64 CounterFrequency;      // ticks per second the FPDT's times use, measured at start; 0 unknown
} ZELMO_PERFORMANCE_RECORDER_STATISTICS;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_PERFORMANCE_RECORDER_STATISTICS, BootPerformanceTable) == 32,
                   "revision 2's fields after the first four counters");
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_RECORDER_STATISTICS) == 48, "six counters");

typedef struct ZELMO_PERFORMANCE_RECORDER_PROTOCOL ZELMO_PERFORMANCE_RECORDER_PROTOCOL;

// EFIAPI. Fills Statistics; EFI_INVALID_PARAMETER when it is NULL. This is not consulted.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_RECORDER_GET_STATISTICS)(
    ZELMO_PERFORMANCE_RECORDER_PROTOCOL *This, ZELMO_PERFORMANCE_RECORDER_STATISTICS *Statistics);

struct ZELMO_PERFORMANCE_RECORDER_PROTOCOL {
  ZELMO_PERFORMANCE_RECORDER_GET_STATISTICS GetStatistics;  // the log's counters, as of the call
  UINT64 Revision;                                          // ZELMO_PERFORMANCE_RECORDER_PROTOCOL_REVISION
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_PERFORMANCE_RECORDER_PROTOCOL, Revision) == 8, "Revision at 8");
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_RECORDER_PROTOCOL) == 16, "a pointer and the revision");

UEFI_C_BEGIN
extern EFI_GUID gZelmoPerformanceRecorderProtocolGuid;
UEFI_C_END

#endif  // ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_
