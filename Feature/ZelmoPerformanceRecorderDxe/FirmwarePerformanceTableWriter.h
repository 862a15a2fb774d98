// The tables through which the recorder hands its log to the OS: the FPDT that the ACPI table
// protocol installs, and the FBPT it points to. Portable: they are written into memory given by
// the caller and call no service, so the FBPT can be filled while boot services end.
#ifndef ZELMO_FIRMWARE_PERFORMANCE_TABLE_WRITER_H_
#define ZELMO_FIRMWARE_PERFORMANCE_TABLE_WRITER_H_

#include <Uefi.h>
#include <IndustryStandard/FirmwarePerformanceTable.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceSampler.h>
#include <ZelmoBootPerformanceRecords.h>

// The basic record's times as the recorder takes them, in counter ticks; 0 is "not known".
typedef struct {
  UINT64 ResetEnd;
  UINT64 OsLoaderLoadImageStart;
  UINT64 OsLoaderStartImageStart;
  UINT64 ExitBootServicesEntry;
  UINT64 ExitBootServicesExit;
} FBPT_BASIC_TICKS;

// Record Key of the log, from 0: FALSE past the last one.
typedef BOOLEAN (*FBPT_READ_RECORD)(UINTN Key, CONST GAUGE_DATA_ENTRY_EX **Entry, BOOLEAN *Ended, UINT16 *Kind);

// What the sampler held when it stopped, taken while boot services still ran: its members may
// call them (raising the TPL), which nothing may after the firmware's ExitBootServices.
typedef struct {
  ZELMO_SAMPLER_STATISTICS Statistics;
  CONST ZELMO_SAMPLE *Samples;
  UINTN SampleCount;
  CONST ZELMO_SAMPLED_IMAGE *Images;
  UINTN ImageCount;
} FBPT_SAMPLED;

typedef struct {
  FBPT_BASIC_TICKS Basic;
  UINT64 CounterFrequency;  // ticks per second; 0 writes every time as 0 ("not known")
  UINT32 FrequencySource;   // ZELMO_FPDT_FREQUENCY_*
  UINT64 Capacity;
  UINT64 RecordsInLog;
  UINT64 DroppedMarks;
  UINT64 UnmatchedEnds;
  FBPT_READ_RECORD ReadRecord;
  // The sampler's, when the recorder samples; NULL writes no sampled records. Read only.
  CONST FBPT_SAMPLED *Sampled;
} FBPT_CONTENT;

// Header, basic record and summary: a table of a log that is empty.
inline constexpr UINTN kFbptFixedSize = sizeof(EFI_ACPI_FIRMWARE_BASIC_BOOT_PERFORMANCE_TABLE_HEADER) +
                                        sizeof(EFI_ACPI_FPDT_FIRMWARE_BASIC_BOOT_RECORD) +
                                        sizeof(ZELMO_FPDT_SUMMARY_RECORD);
static_assert(kFbptFixedSize == 128, "8 + 48 + 72");

// Images with samples that a table has room for, after the log: a boot to the shell under OVMF
// loads about 150. The samples of the images past them are counted as such.
inline constexpr UINTN kFbptSampledImages = 256;
inline constexpr UINTN kFbptSampledSize =
    sizeof(ZELMO_FPDT_SAMPLER_RECORD) + kFbptSampledImages * sizeof(ZELMO_FPDT_SAMPLED_IMAGE_RECORD);

// Bytes a table needs for a log of Capacity records and the sampled images: what the OS loses to
// it, in reserved memory.
constexpr UINTN FbptSize(UINTN Capacity) {
  return kFbptFixedSize + Capacity * sizeof(ZELMO_FPDT_LOG_RECORD) + kFbptSampledSize;
}

// Ticks since reset in ns, without a 128-bit division (the firmware links no helper for one);
// exact for any frequency below 18 GHz.
UINT64 FbptTicksToNanoseconds(UINT64 Ticks, UINT64 Frequency);

// Writes the FBPT into Table (Size bytes): the header, the basic record, the summary, then the
// log's records in order as long as they fit, then, with a sampler, its record and one for each
// image it knows, in its order, as many as fit. Each sample is charged as the
// report charges it (ZelmoSampledImageRange.h); O(samples × images). The header's Length ends exactly at the last
// record written, and the summary says how many that is. Answers that length, or 0, writing nothing, when Size cannot
// hold even the empty table.
UINT32 FbptWrite(VOID *Table, UINTN Size, CONST FBPT_CONTENT *Content);

// Fills Sampled through Sampler's members; the first error is returned, and Sampled is then of no
// use. A sampler that answers no buffer is taken to hold nothing.
EFI_STATUS FbptTakeSampled(ZELMO_PERFORMANCE_SAMPLER_PROTOCOL *Sampler, FBPT_SAMPLED *Sampled);

// The 52-byte FPDT with its one record, pointing to the FBPT at FbptAddress, checksum made.
VOID FpdtWrite(EFI_ACPI_FIRMWARE_PERFORMANCE_DATA_TABLE *Fpdt, UINT64 FbptAddress);

// The byte that makes Length bytes from Table sum to 0 modulo 256, taking the byte at Checksum as 0.
UINT8 AcpiChecksum(CONST VOID *Table, UINTN Length, UINTN ChecksumOffset);

#endif  // ZELMO_FIRMWARE_PERFORMANCE_TABLE_WRITER_H_
