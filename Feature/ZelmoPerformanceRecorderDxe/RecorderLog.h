// The recorder's log: one static array of records, filled in start order, never reallocated,
// never overwritten. The protocol members are thin wrappers around these functions.
#ifndef ZELMO_RECORDER_LOG_H_
#define ZELMO_RECORDER_LOG_H_

#include <Uefi.h>
#include <Protocol/Performance.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

// Both are the extended protocol's members themselves, so that a mark through it pays no jump on.
//
// Opens a record. A TimeStamp of 0 takes the processor's time-stamp counter. A full log (less the
// two slots held for the boot option's records, RecorderLogAwaitBootOption) answers
// EFI_OUT_OF_RESOURCES and counts the mark as dropped; an Identifier of the boot records' range
// (ZELMO_RECORD_IDENTIFIER) answers EFI_INVALID_PARAMETER, so that no caller's mark reads as one.
EFI_STATUS EFIAPI RecorderLogStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                   UINT32 Identifier);

// Closes the most recent open mark (never a boot record) with the same handle, token, module (as
// stored) and identifier. Without one it answers EFI_NOT_FOUND and counts the end as unmatched. An end whose
// counter reads 0 is stored as 1, since readers take an end stamp of 0 as "never ended".
//
// Both claim or close their record with the processor's interrupts off, so a mark made by an event
// notification on top of another mark never shares its record; callable at any TPL.
EFI_STATUS EFIAPI RecorderLogEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                 UINT32 Identifier);

// Record Key, from 0 in start order: EFI_NOT_FOUND at or past the count, EFI_INVALID_PARAMETER for
// a NULL Entry.
EFI_STATUS RecorderLogGet(UINTN Key, GAUGE_DATA_ENTRY_EX **Entry);

// Whether record Key was ended; FALSE at or past the count.
BOOLEAN RecorderLogEnded(UINTN Key);
// ---- Boot records: what the recorder sees of the firmware's boot by itself.

typedef CHAR8 RECORDER_TEXT[PERFORMANCE_STRING_SIZE];  // NUL-filled, as the log stores text

// What a refused boot record answers for its key.
inline constexpr UINTN kNoBootRecord = ~static_cast<UINTN>(0);

// Opens a region of Kind (ZelmoRecordImageStarted or ZelmoRecordControllerConnected) stamped with
// the counter, with Name as its module. Answers its key, or kNoBootRecord when the boot records'
// share is used up or the log is full (counted as dropped), or for another kind.
UINTN RecorderLogBootStart(ZELMO_RECORD_KIND Kind, UINTN Handle, CONST RECORDER_TEXT &Name);
// A ZelmoRecordImageLoaded record: a point at TimeStamp (0: the counter), ended as it is made;
// refused and counted as a region would be. Answers its key, or kNoBootRecord.
UINTN RecorderLogBootPoint(UINTN Handle, CONST RECORDER_TEXT &Name, UINT64 TimeStamp);
// The boot manager is about to load and start a boot option (ReadyToBoot): the next
// ZelmoRecordImageLoaded point and the next ZelmoRecordImageStarted region are kept past the boot
// records' share, and past a full log in the two slots held back for them while those last.
VOID RecorderLogAwaitBootOption(VOID);
// The slots held back for them, out of RecorderLogCapacity(): a log of marks alone is full two short.
inline constexpr UINTN kRecorderLogBootOptionRecords = 2;
// Ends the boot record Key at the counter (a counter of 0 stored as 1); kNoBootRecord does
// nothing. Only the code that opened Key ends it: no mark's end ever matches a boot record.
VOID RecorderLogBootEnd(UINTN Key);
// The name of the newest ZelmoRecordImageLoaded record of Handle, or FALSE without one.
BOOLEAN RecorderLogImageName(UINTN Handle, RECORDER_TEXT &Name);
ZELMO_RECORD_KIND RecorderLogKind(UINTN Key);
// Replaces the module of record Key, for a boot record named after it was made.
VOID RecorderLogRename(UINTN Key, CONST RECORDER_TEXT &Name);
UINT64 RecorderLogBootLimit(VOID);
UINT64 RecorderLogBootCount(VOID);
UINT64 RecorderLogBootDropped(VOID);

UINTN RecorderLogCapacity(VOID);
UINTN RecorderLogCount(VOID);
UINT64 RecorderLogDroppedMarks(VOID);
UINT64 RecorderLogUnmatchedEnds(VOID);

// Empties the log, as a fresh load of the image finds it. Host tests only: one process runs
// every test, and each test is a new boot.
VOID RecorderLogForget(VOID);

#endif  // ZELMO_RECORDER_LOG_H_
