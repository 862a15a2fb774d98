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

// The most records a recorder's log is built to hold; a reader sized for this takes every log.
#define ZELMO_PERFORMANCE_RECORDER_MAXIMUM_CAPACITY 65536

typedef struct {
  UINT64 Capacity;       // records the log holds at most
  UINT64 Count;          // records in the log
  UINT64 DroppedMarks;   // starts refused because the log was full
  UINT64 UnmatchedEnds;  // ends that found no open region with the same values
} ZELMO_PERFORMANCE_RECORDER_STATISTICS;
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_RECORDER_STATISTICS) == 32, "four counters");

typedef struct ZELMO_PERFORMANCE_RECORDER_PROTOCOL ZELMO_PERFORMANCE_RECORDER_PROTOCOL;

// EFIAPI. Fills Statistics; EFI_INVALID_PARAMETER when it is NULL. This is not consulted.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_RECORDER_GET_STATISTICS)(
    ZELMO_PERFORMANCE_RECORDER_PROTOCOL *This, ZELMO_PERFORMANCE_RECORDER_STATISTICS *Statistics);

struct ZELMO_PERFORMANCE_RECORDER_PROTOCOL {
  ZELMO_PERFORMANCE_RECORDER_GET_STATISTICS GetStatistics;  // the log's counters, as of the call
};
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_RECORDER_PROTOCOL) == 8, "one pointer");

UEFI_C_BEGIN
extern EFI_GUID gZelmoPerformanceRecorderProtocolGuid;
UEFI_C_END

#endif  // ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_
