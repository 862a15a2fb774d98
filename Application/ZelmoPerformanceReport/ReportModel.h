// What the report makes of a recorder's log: each region's place in time and in the nesting,
// and the totals. Built from copies of the records, in the caller's storage; no allocation, so the
// EFI application and the host tools build it alike.
#ifndef ZELMO_REPORT_MODEL_H_
#define ZELMO_REPORT_MODEL_H_

#include <Uefi.h>
#include <Protocol/Performance.h>

enum class REGION_STATE : UINT8 {
  Ended,
  NeverEnded,      // EndTimeStamp 0
  EndBeforeStart,  // EndTimeStamp below StartTimeStamp: shown as such, never as a duration
};

// REPORT_REGION::Parent of a region at the top level.
inline constexpr UINT32 kReportNoParent = 0xFFFFFFFF;

// One region, in the report's order: by start, then the longer first (a region never ended is the
// longest), then by key. Every region comes after its parent and before its parent's next sibling,
// so the order is the tree's, read top to bottom.
struct REPORT_REGION {
  CONST GAUGE_DATA_ENTRY *Record;
  UINT32 Key;     // the record's place in the log handed to ReportBuild
  UINT32 Parent;  // index into REPORT::Regions, or kReportNoParent
  UINT32 Depth;   // 0 at the top level, else the parent's depth + 1
  UINT32 Module;  // index into REPORT::Modules
  REGION_STATE State;
  UINT64 StartUs;     // from the earliest start in the log
  UINT64 DurationUs;  // Ended only
};

struct REPORT_MODULE {
  CONST CHAR8 (*Name)[PERFORMANCE_STRING_SIZE];
  UINT64 Regions;
  // Time covered by the module's ended regions, each instant counted once: a region inside
  // another of the same module adds nothing, two that overlap add their union. Saturates.
  UINT64 TotalUs;
  // ReportBuild's own bookkeeping.
  UINT64 TotalTicks;
  UINT64 CoveredUntil;
  UINT32 Bucket;  // first module whose name hashes to this entry's index
  UINT32 Next;    // next module in the same bucket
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
  REPORT_REGION *Regions;  // in the report's order
  UINTN ModuleCount;
  REPORT_MODULE *Modules;  // in the order each first appears among the regions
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

// The most records one report takes: the indices are 32 bits wide.
inline constexpr UINTN kReportMaximumCount = 0xFFFFFFFE;

// Records[0..Count) in any order; a record's index is its key. Regions and Modules have room for
// Count entries each. EFI_INVALID_PARAMETER for a frequency outside the range above, more than
// kReportMaximumCount records, or missing storage. O(Count log Count) time.
EFI_STATUS ReportBuild(REPORT &Report, CONST GAUGE_DATA_ENTRY *Records, UINTN Count, REPORT_REGION *Regions,
                       REPORT_MODULE *Modules, UINT64 FrequencyHz, CONST REPORT_COUNTS &Counts);

// Ticks of a counter running at FrequencyHz, in whole microseconds, without overflow for any
// tick count at a frequency in the range above.
UINT64 ReportTicksToMicroseconds(UINT64 Ticks, UINT64 FrequencyHz);

#endif  // ZELMO_REPORT_MODEL_H_
