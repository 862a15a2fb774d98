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

// What a record is. Values as the recorder's record kinds (ZELMO_RECORD_KIND), which the report's
// UEFI side maps; the model itself knows no recorder.
enum class REPORT_KIND : UINT8 {
  Mark = 0,                 // a caller's region
  ImageLoaded = 1,          // a point in time: an image appeared
  ImageStarted = 2,         // a region around gBS->StartImage
  ControllerConnected = 3,  // a region around gBS->ConnectController
};
inline constexpr UINTN kReportKinds = 4;
// Each kind's word in marks.csv's kind column, by REPORT_KIND.
inline constexpr CONST CHAR8 *kReportKindNames[kReportKinds] = {"mark", "image", "start", "connect"};

// REPORT_REGION::Parent of a region at the top level.
inline constexpr UINT32 kReportNoParent = 0xFFFFFFFF;

// One region, in the report's order: by kind (marks, then images loaded, starts and connects),
// then by start, then the longer first (a region never ended is the longest), then by key. Each
// kind is a tree of its own; every region comes after its parent and before its parent's next
// sibling, so the order is the tree's, read top to bottom.
struct REPORT_REGION {
  CONST GAUGE_DATA_ENTRY *Record;
  UINT32 Key;     // the record's place in the log handed to ReportBuild
  UINT32 Parent;  // index into REPORT::Regions, or kReportNoParent
  UINT32 Depth;   // 0 at the top level, else the parent's depth + 1
  UINT32 Module;  // index into REPORT::Modules for a mark, kReportNoParent for the other kinds
  REPORT_KIND Kind;
  REGION_STATE State;
  UINT64 StartUs;  // from the earliest start in the log
  // Ended only: EndUs - StartUs, so that the table, marks.csv and the trace give one length.
  UINT64 DurationUs;
  // The end from the earliest start: for a region never ended the end of the boot (REPORT::SpanUs),
  // for an end before the start the start. Rounded from the same origin as StartUs, so that a
  // region inside another in the counter's ticks is inside it in microseconds too.
  UINT64 EndUs;
  // The end the picture and the trace draw, at least a microsecond past the start, so that no
  // viewer drops a region as empty: EndUs for a region, and for an image loaded the next image's
  // load (the time until the next dispatch), the last image's the end of the boot. StartUs for an
  // end before the start, which neither draws.
  UINT64 ShownEndUs;
  // The trace track (from 1) whose events, from StartUs to ShownEndUs, nest exactly, or 0 for an
  // end before the start, which no trace shows. Each kind has tracks of its own, in the report's
  // order: the marks' first.
  UINT32 Track;
  // ReportBuild's own bookkeeping of the tracks.
  UINT32 TrackParent;
  UINT32 TrackTop;
  UINT32 NextTrack;
};

struct REPORT_MODULE {
  CONST CHAR8 (*Name)[PERFORMANCE_STRING_SIZE];
  UINT64 Regions;
  // Time covered by the module's ended regions, each instant counted once: a region inside
  // another of the same module adds nothing, two that overlap add their union. Saturates.
  UINT64 TotalUs;
  // ReportBuild's own bookkeeping.
  UINT64 CoveredUntil;  // microseconds
  UINT32 Bucket;        // first module whose name hashes to this entry's index
  UINT32 Next;          // next module in the same bucket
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
  UINTN KindCount[kReportKinds];
  UINTN KindFirst[kReportKinds];  // index of each kind's first region in Regions
  UINTN ModuleCount;
  REPORT_MODULE *Modules;  // the marks' modules, in the order each first appears among them
  UINT64 FrequencyHz;
  UINT64 OriginTicks;  // the earliest start, as stamped
  UINT64 SpanUs;       // from the earliest start to the latest time stamp
  // Set by ReportJudgeResetOrigin: the earliest start in microseconds since the counter read 0,
  // and whether that is a boot's reset.
  UINT64 FirstSinceResetUs;
  BOOLEAN SinceReset;
  UINT32 MaximumDepth;  // of the marks
  UINT32 TrackCount;
  UINTN NeverEnded;       // marks
  UINTN EndsBeforeStart;  // marks
  UINTN LeftOut;          // records of any kind with an end before the start
  REPORT_COUNTS Counts;
  CONST UINT64 *SampledUs;  // per region index: an image's sampled time, NULL when no samples
};

// Frequencies the arithmetic serves exactly: from 1 MHz (no counter is slower) to 10 THz.
inline constexpr UINT64 kReportMinimumFrequencyHz = 1000000;
inline constexpr UINT64 kReportMaximumFrequencyHz = 10000000000000ULL;

// A region that fits none of the first this many tracks opens a track of its own, so that the
// search stays bounded when a log's regions overlap one another by the thousand.
inline constexpr UINT32 kReportTrackSearch = 256;

// The most records one report takes: the indices are 32 bits wide.
inline constexpr UINTN kReportMaximumCount = 0xFFFFFFFE;

// Records[0..Count) in any order; a record's index is its key, and Kinds[key] its kind (every
// record a mark when Kinds is NULL; a value past the last kind counts as a mark). Regions and
// Modules have room for Count entries each. EFI_INVALID_PARAMETER for a frequency outside the
// range above, more than kReportMaximumCount records, or missing storage. O(Count log Count) time.
EFI_STATUS ReportBuild(REPORT &Report, CONST GAUGE_DATA_ENTRY *Records, UINTN Count, REPORT_REGION *Regions,
                       REPORT_MODULE *Modules, UINT64 FrequencyHz, CONST REPORT_COUNTS &Counts,
                       CONST REPORT_KIND *Kinds = NULL);

// The time-stamp counter starts at 0 at reset, on QEMU and on real machines, but not every
// counter that stamps a log did (a warm reset that keeps it, a hypervisor that offsets it, stamps
// that callers gave). A boot reaches its first mark within seconds of reset, and a user may load
// the recorder from the shell some minutes later; a counter that read more than this at the first
// mark is not taken to have started at reset.
inline constexpr UINT64 kReportResetPlausibleSeconds = 600;

// For a log stamped with the time-stamp counter (not for one made from another report's times):
// sets FirstSinceResetUs, and SinceReset when a log holds a record and its earliest start lies
// at most kReportResetPlausibleSeconds after the counter's 0.
VOID ReportJudgeResetOrigin(REPORT &Report);

// Ticks of a counter running at FrequencyHz, in whole microseconds, without overflow for any
// tick count at a frequency in the range above.
UINT64 ReportTicksToMicroseconds(UINT64 Ticks, UINT64 FrequencyHz);

#endif  // ZELMO_REPORT_MODEL_H_
