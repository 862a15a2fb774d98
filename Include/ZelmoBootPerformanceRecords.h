// The recorder's records in the Firmware Basic Boot Performance Table, after the basic boot
// performance record. Their types lie in the range that the ACPI specification's table of runtime
// performance record types leaves to the platform firmware vendor (0x3000-0x3FFF), where an OS
// that does not know them steps over them by their length.
//
// Another firmware vendor may use the same types, so a reader takes the log records as ours only
// after a summary record that carries ZELMO_BOOT_PERFORMANCE_LOG_GUID. Times are in nanoseconds
// since reset, as everywhere in the table. Include this header from C or C++.
#ifndef ZELMO_BOOT_PERFORMANCE_RECORDS_H_
#define ZELMO_BOOT_PERFORMANCE_RECORDS_H_

#include <IndustryStandard/FirmwarePerformanceTable.h>

#define ZELMO_BOOT_PERFORMANCE_LOG_GUID                                            \
  {                                                                                \
    0x5B1E0D3C, 0x8F4A, 0x4E61, { 0x9A, 0x27, 0x3C, 0x51, 0xD8, 0x0E, 0x6B, 0x94 } \
  }

#define ZELMO_FPDT_RECORD_TYPE_SUMMARY 0x3A00
#define ZELMO_FPDT_RECORD_TYPE_LOG 0x3A01
#define ZELMO_FPDT_RECORD_TYPE_SAMPLER 0x3A02
#define ZELMO_FPDT_RECORD_TYPE_SAMPLED_IMAGE 0x3A03
#define ZELMO_FPDT_SUMMARY_RECORD_REVISION 1
#define ZELMO_FPDT_LOG_RECORD_REVISION 1
#define ZELMO_FPDT_SAMPLER_RECORD_REVISION 1
#define ZELMO_FPDT_SAMPLED_IMAGE_RECORD_REVISION 1
#define ZELMO_FPDT_TEXT_SIZE 32

// How the summary's CounterFrequency was measured. 0 is what every recorder wrote before it said:
// the stall, the only way it had then.
#define ZELMO_FPDT_FREQUENCY_STALL 0  // the counter across gBS->Stall, when boot services ended
#define ZELMO_FPDT_FREQUENCY_TIMER 1  // the counter at the notifications of a periodic timer event

#pragma pack(push, 1)

// One per table, right after the basic boot performance record: who wrote the records that
// follow and how much of the log they are.
typedef struct {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;  // ZELMO_FPDT_RECORD_TYPE_SUMMARY, 72 bytes
  // ZELMO_FPDT_FREQUENCY_*; says nothing while CounterFrequency is 0
  UINT32 FrequencySource;
  EFI_GUID Producer;        // ZELMO_BOOT_PERFORMANCE_LOG_GUID
  UINT64 CounterFrequency;  // time-stamp ticks per second the times were converted with; 0 unknown
  UINT64 Capacity;          // records the log holds at most
  UINT64 RecordsInLog;      // records the log held when the table was written
  UINT64 RecordsInTable;    // log records that follow in this table
  UINT64 DroppedMarks;      // starts refused because the log was full
  UINT64 UnmatchedEnds;     // ends that found no open region
} ZELMO_FPDT_SUMMARY_RECORD;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, FrequencySource) == 4, "FrequencySource at 4");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, Producer) == 8, "Producer at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, CounterFrequency) == 24, "CounterFrequency at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, Capacity) == 32, "Capacity at 32");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, RecordsInLog) == 40, "RecordsInLog at 40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, RecordsInTable) == 48, "RecordsInTable at 48");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, DroppedMarks) == 56, "DroppedMarks at 56");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SUMMARY_RECORD, UnmatchedEnds) == 64, "UnmatchedEnds at 64");
UEFI_STATIC_ASSERT(sizeof(ZELMO_FPDT_SUMMARY_RECORD) == 72, "72 bytes");

// The region was ended; without it End is meaningless (a counter may read 0).
#define ZELMO_FPDT_LOG_RECORD_ENDED 0x0001

// One record of the log, in the log's order (start order). The counter's own ticks follow the
// times in ns, so that a reader given the summary's frequency computes exactly what the report
// computed in the firmware: ns cut to whole units cannot be turned back into ticks.
typedef struct {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;  // ZELMO_FPDT_RECORD_TYPE_LOG, 120 bytes
  UINT16 Kind;        // the recorder's kind of record; 0 is a mark made through the protocols
  UINT16 Flags;       // ZELMO_FPDT_LOG_RECORD_ENDED
  UINT64 Handle;      // the caller's handle, as an integer
  UINT64 Start;       // ns since reset
  UINT64 End;         // ns since reset, when ended
  UINT32 Identifier;  // 0 through the basic protocol
  UINT32 Reserved;
  CHAR8 Token[ZELMO_FPDT_TEXT_SIZE];   // NUL-filled, at most 31 characters
  CHAR8 Module[ZELMO_FPDT_TEXT_SIZE];  // NUL-filled, at most 31 characters
  UINT64 StartTicks;                   // the time-stamp counter at the start
  UINT64 EndTicks;                     // and at the end, when ended
} ZELMO_FPDT_LOG_RECORD;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Kind) == 4, "Kind at 4");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Flags) == 6, "Flags at 6");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Handle) == 8, "Handle at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Start) == 16, "Start at 16");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, End) == 24, "End at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Identifier) == 32, "Identifier at 32");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Token) == 40, "Token at 40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, Module) == 72, "Module at 72");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, StartTicks) == 104, "StartTicks at 104");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_LOG_RECORD, EndTicks) == 112, "EndTicks at 112");
UEFI_STATIC_ASSERT(sizeof(ZELMO_FPDT_LOG_RECORD) == 120, "120 bytes, under the 255 a record's length can say");

// Where the recorder samples: one after the log records, what the sampler counted when boot
// services ended, then a sampled image record for each image it knew, in its order, with the
// samples charged to it (0 for many).
typedef struct {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;  // ZELMO_FPDT_RECORD_TYPE_SAMPLER, 96 bytes
  UINT32 Source;                                   // ZELMO_SAMPLER_SOURCE_* of Protocol/ZelmoPerformanceSampler.h
  UINT64 RateHz;                                   // the rate asked for
  UINT64 PeriodTicks;                              // time-stamp ticks a sample stands for; 0 not known
  UINT64 Samples;                                  // samples taken
  UINT64 Dropped;                                  // deliveries with the buffer full
  UINT64 Late;                                     // periods that came late
  UINT64 Outside;                                  // samples that no image held
  UINT64 NotInTable;                               // samples of images past the table's room
  UINT64 ImagesInTable;                            // sampled image records that follow
  UINT64 Doubled;                                  // second deliveries, not kept
  UINT64 Vector;                                   // the handler's vector, 0 when none
  UINT64 Capacity;                                 // samples the buffer held at most
} ZELMO_FPDT_SAMPLER_RECORD;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Source) == 4, "Source at 4");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, RateHz) == 8, "RateHz at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, PeriodTicks) == 16, "PeriodTicks at 16");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Samples) == 24, "Samples at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Dropped) == 32, "Dropped at 32");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Late) == 40, "Late at 40");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Outside) == 48, "Outside at 48");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, NotInTable) == 56, "NotInTable at 56");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, ImagesInTable) == 64, "ImagesInTable at 64");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Doubled) == 72, "Doubled at 72");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Vector) == 80, "Vector at 80");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLER_RECORD, Capacity) == 88, "Capacity at 88");
UEFI_STATIC_ASSERT(sizeof(ZELMO_FPDT_SAMPLER_RECORD) == 96, "96 bytes");

// One image's samples: those whose address it held at their moment.
typedef struct {
  EFI_ACPI_FPDT_PERFORMANCE_RECORD_HEADER Header;  // ZELMO_FPDT_RECORD_TYPE_SAMPLED_IMAGE, 64 bytes
  UINT32 Reserved;
  UINT64 Samples;
  UINT64 ImageBase;
  UINT64 ImageSize;
  CHAR8 Name[ZELMO_FPDT_TEXT_SIZE];  // NUL-filled, at most 31 characters
} ZELMO_FPDT_SAMPLED_IMAGE_RECORD;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLED_IMAGE_RECORD, Samples) == 8, "Samples at 8");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLED_IMAGE_RECORD, ImageBase) == 16, "ImageBase at 16");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLED_IMAGE_RECORD, ImageSize) == 24, "ImageSize at 24");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_FPDT_SAMPLED_IMAGE_RECORD, Name) == 32, "Name at 32");
UEFI_STATIC_ASSERT(sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD) == 64, "64 bytes");

#pragma pack(pop)

#endif  // ZELMO_BOOT_PERFORMANCE_RECORDS_H_
