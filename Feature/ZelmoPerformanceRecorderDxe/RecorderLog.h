// The recorder's log: one static array of records, filled in start order, never reallocated,
// never overwritten. The protocol members are thin wrappers around these functions.
#ifndef ZELMO_RECORDER_LOG_H_
#define ZELMO_RECORDER_LOG_H_

#include <Uefi.h>
#include <Protocol/Performance.h>

// Opens a record. A TimeStamp of 0 takes the processor's time-stamp counter. A full log answers
// EFI_OUT_OF_RESOURCES and counts the mark as dropped.
EFI_STATUS RecorderLogStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                            UINT32 Identifier);

// Closes the most recent open record with the same handle, token, module (as stored) and
// identifier. Without one it answers EFI_NOT_FOUND and counts the end as unmatched.
EFI_STATUS RecorderLogEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                          UINT32 Identifier);

// Record Key, from 0 in start order: EFI_NOT_FOUND at or past the count, EFI_INVALID_PARAMETER for
// a NULL Entry.
EFI_STATUS RecorderLogGet(UINTN Key, GAUGE_DATA_ENTRY_EX **Entry);

// Whether record Key was ended; FALSE at or past the count.
BOOLEAN RecorderLogEnded(UINTN Key);

UINTN RecorderLogCapacity(VOID);
UINTN RecorderLogCount(VOID);
UINT64 RecorderLogDroppedMarks(VOID);
UINT64 RecorderLogUnmatchedEnds(VOID);

// Empties the log, as a fresh load of the image finds it. Host tests only: one process runs
// every test, and each test is a new boot.
VOID RecorderLogForget(VOID);

#endif  // ZELMO_RECORDER_LOG_H_
