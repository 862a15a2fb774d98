// ZELMO_PERFORMANCE_RECORDER_PROTOCOL: what the recorder driver knows beyond its records, for the
// report. The records themselves are read through the performance protocols' GetGauge members.
// Include this header from C or C++; the caller defines the GUID variable once.
#ifndef ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_
#define ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_

#include <Uefi.h>

#define ZELMO_PERFORMANCE_RECORDER_PROTOCOL_GUID                                   \
  {                                                                                \
    0x6F0E3D7A, 0x2B91, 0x4C55, { 0x9D, 0x3E, 0x8A, 0x47, 0xC2, 0x1B, 0x5F, 0x06 } \
  }

// Revision 2 added GetBootRecordStatistics and Revision to the protocol and BootPerformanceTable
// and CounterFrequency to the statistics. It has a GUID of its own: revision 1's interface
// ({91C23A31-393F-4AA7-A746-DD3E4F437FE0}, one member, a 32-byte record) had no revision to
// check, so a caller of either would otherwise read past the other's interface or have 48 bytes
// written into its 32. Each finds only the interface it was built for, and a report of either
// says "not counted" beside a recorder of the other.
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
  // Ticks per second the FPDT's times use, as known at the call: from the firmware's timer once
  // its span is complete, against Stall at the hand-over where it was not; 0 while not known.
  UINT64 CounterFrequency;
} ZELMO_PERFORMANCE_RECORDER_STATISTICS;
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_PERFORMANCE_RECORDER_STATISTICS, BootPerformanceTable) == 32,
                   "revision 2's fields after the first four counters");
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_RECORDER_STATISTICS) == 48, "six counters");

// ---- The kinds of record: the one place that says what a record in the log is.
//
// Where the recorder installed the performance protocols itself, it also records the firmware's
// boot from outside (docs/boot-records.md). Those boot records carry their kind twice: in
// Identifier, which GetGaugeEx hands out (ZELMO_RECORD_IDENTIFIER(Kind)), and in Token, for
// readers of GetGauge, which has no identifier. A caller's start with an identifier of that range
// is refused (EFI_INVALID_PARAMETER), so a record of such an identifier is always the recorder's.
typedef enum {
  // A caller's region, through either performance protocol: Token and Module as the caller gave.
  ZelmoRecordMark = 0,
  // An image appeared (its EFI_LOADED_IMAGE_PROTOCOL was installed), by whatever path loaded it,
  // the DXE dispatcher's included. A point in time: StartTimeStamp == EndTimeStamp. Module is the
  // image's name, Handle its image handle. The dispatcher starts its drivers without the
  // boot-services table, so the time from one load to the next is only "until the next image".
  ZelmoRecordImageLoaded = 1,
  // A region around a call of gBS->StartImage: Module is the image's name, Handle its image
  // handle. An image that never returns (an OS loader) leaves its region open.
  ZelmoRecordImageStarted = 2,
  // A region around a call of gBS->ConnectController: Module is the controller's device path as
  // text (its last 31 characters, "..." in front when cut) where the firmware has the
  // device-path-to-text protocol, else "handle 0x" and the handle in hexadecimal; Handle is the
  // controller handle.
  ZelmoRecordControllerConnected = 3,
} ZELMO_RECORD_KIND;

#define ZELMO_RECORD_IDENTIFIER_BASE 0x5A520000U  // "ZR" in the upper half
#define ZELMO_RECORD_IDENTIFIER_MASK 0xFFFF0000U
#define ZELMO_RECORD_IDENTIFIER(Kind) (ZELMO_RECORD_IDENTIFIER_BASE | (UINT32)(Kind))

// The Token of each kind of boot record.
#define ZELMO_RECORD_TOKEN_IMAGE_LOADED "LoadImage"
#define ZELMO_RECORD_TOKEN_IMAGE_STARTED "StartImage"
#define ZELMO_RECORD_TOKEN_CONTROLLER_CONNECTED "ConnectController"

// The module of an image the recorder could not name in any way.
#define ZELMO_RECORD_UNNAMED "unnamed"

// The kind of a record read through GetGaugeEx, from its Identifier.
static inline ZELMO_RECORD_KIND ZelmoRecordKindOf(UINT32 Identifier) {
  if ((Identifier & ZELMO_RECORD_IDENTIFIER_MASK) == ZELMO_RECORD_IDENTIFIER_BASE) {
    switch (Identifier & ~ZELMO_RECORD_IDENTIFIER_MASK) {
      case ZelmoRecordImageLoaded:
        return ZelmoRecordImageLoaded;
      case ZelmoRecordImageStarted:
        return ZelmoRecordImageStarted;
      case ZelmoRecordControllerConnected:
        return ZelmoRecordControllerConnected;
      default:
        break;
    }
  }
  return ZelmoRecordMark;
}

typedef struct {
  UINT64 Enabled;  // 1: the recorder records images, starts and connects; 0: it does not
  UINT64 Limit;    // boot records the log takes at most, its share; marks keep the rest
  UINT64 Count;    // boot records in the log
  UINT64 Dropped;  // boot records not made: the share was used up, or the log was full
} ZELMO_BOOT_RECORD_STATISTICS;
UEFI_STATIC_ASSERT(sizeof(ZELMO_BOOT_RECORD_STATISTICS) == 32, "four counters");

typedef struct ZELMO_PERFORMANCE_RECORDER_PROTOCOL ZELMO_PERFORMANCE_RECORDER_PROTOCOL;

// EFIAPI. Fills Statistics; EFI_INVALID_PARAMETER when it is NULL. This is not consulted.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_RECORDER_GET_STATISTICS)(
    ZELMO_PERFORMANCE_RECORDER_PROTOCOL *This, ZELMO_PERFORMANCE_RECORDER_STATISTICS *Statistics);
// EFIAPI. Fills Statistics; EFI_INVALID_PARAMETER when it is NULL. This is not consulted.
typedef EFI_STATUS(EFIAPI *ZELMO_PERFORMANCE_RECORDER_GET_BOOT_RECORD_STATISTICS)(
    ZELMO_PERFORMANCE_RECORDER_PROTOCOL *This, ZELMO_BOOT_RECORD_STATISTICS *Statistics);

struct ZELMO_PERFORMANCE_RECORDER_PROTOCOL {
  ZELMO_PERFORMANCE_RECORDER_GET_STATISTICS GetStatistics;  // the log's counters, as of the call
  // The boot records' counters, as of the call. Added after GetStatistics, which keeps its place.
  ZELMO_PERFORMANCE_RECORDER_GET_BOOT_RECORD_STATISTICS GetBootRecordStatistics;
  UINT64 Revision;  // ZELMO_PERFORMANCE_RECORDER_PROTOCOL_REVISION
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(ZELMO_PERFORMANCE_RECORDER_PROTOCOL, Revision) == 16, "Revision at 16");
UEFI_STATIC_ASSERT(sizeof(ZELMO_PERFORMANCE_RECORDER_PROTOCOL) == 24, "two members and the revision");

UEFI_C_BEGIN
extern EFI_GUID gZelmoPerformanceRecorderProtocolGuid;
UEFI_C_END

#endif  // ZELMO_PROTOCOL_PERFORMANCE_RECORDER_H_
