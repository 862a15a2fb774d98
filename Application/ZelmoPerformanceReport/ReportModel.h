// What the report makes of a recorder's log: each region's place in time and in the nesting,
// and the totals. Built from copies of the records, in the caller's storage.
#ifndef ZELMO_REPORT_MODEL_H_
#define ZELMO_REPORT_MODEL_H_

#include <Uefi.h>
#include <Protocol/Performance.h>

enum class REGION_STATE : UINT8 {
  Ended,
  NeverEnded,      // EndTimeStamp 0
  EndBeforeStart,  // EndTimeStamp below StartTimeStamp: shown as such, never as a duration
};

struct REPORT_REGION {
  CONST GAUGE_DATA_ENTRY *Record;
  REGION_STATE State;
  UINT64 StartUs;     // from the earliest start in the log
  UINT64 DurationUs;  // Ended only
  UINT32 Depth;       // 0 at the top level; one more for each region whose time span holds this one
  UINT32 Module;      // index into REPORT::Modules
};

struct REPORT_MODULE {
  CONST CHAR8 (*Name)[PERFORMANCE_STRING_SIZE];
  UINT64 Regions;
  UINT64 TotalUs;  // ended regions not inside another region of the same module
};

// What the recorder counts beyond its records, when it says (the recorder driver's own protocol).
struct REPORT_COUNTS {
  BOOLEAN Known;
  UINT64 Capacity;
  UINT64 DroppedMarks;
  UINT64 UnmatchedEnds;
};

struct REPORT {
  UINTN Count;
  REPORT_REGION *Regions;
  UINTN ModuleCount;
  REPORT_MODULE *Modules;
  UINT64 FrequencyHz;
  UINT64 SpanUs;  // from the earliest start to the latest time stamp
  UINT32 MaximumDepth;
  UINTN NeverEnded;
  UINTN EndsBeforeStart;
  REPORT_COUNTS Counts;
};

// Frequencies the arithmetic serves exactly: from 1 MHz (no counter is slower) to 10 THz.
inline constexpr UINT64 kReportMinimumFrequencyHz = 1000000;
inline constexpr UINT64 kReportMaximumFrequencyHz = 10000000000000ULL;

// Records[0..Count) in start order. Regions and Modules have room for Count entries each.
// EFI_INVALID_PARAMETER for a frequency outside the range above or missing storage.
EFI_STATUS ReportBuild(REPORT &Report, CONST GAUGE_DATA_ENTRY *Records, UINTN Count, REPORT_REGION *Regions,
                       REPORT_MODULE *Modules, UINT64 FrequencyHz, CONST REPORT_COUNTS &Counts);

// Ticks of a counter running at FrequencyHz, in whole microseconds, without overflow for any
// tick count at a frequency in the range above.
UINT64 ReportTicksToMicroseconds(UINT64 Ticks, UINT64 FrequencyHz);

#endif  // ZELMO_REPORT_MODEL_H_
