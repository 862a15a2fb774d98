#include "RecorderLog.h"

#include <Library/BaseLib.h>
#include <Library/PcdLib.h>

// The array has the built capacity; a host test may lower the value it reads at run time.
static constexpr UINTN kBuiltCapacity = BuildConfiguration().PcdPerformanceRecorderLogCapacity;
static_assert(kBuiltCapacity > 0, "a log needs room for one record");

static GAUGE_DATA_ENTRY_EX mLog[kBuiltCapacity];
// Kept apart from the records: an EndTimeStamp of 0 is what readers take as "never ended", but a
// counter may read 0, and the matching rule must not depend on that.
static BOOLEAN mEnded[kBuiltCapacity];
static UINTN mCount;
static UINT64 mDroppedMarks;
static UINT64 mUnmatchedEnds;

// Cut at PERFORMANCE_STRING_SIZE - 1 characters, NUL-filled to the end, NULL stored as empty. The
// caller's text is read no further than it has to be: never past its 31st character.
static VOID StoreText(CHAR8 (&Stored)[PERFORMANCE_STRING_SIZE], CONST CHAR8 *Text) {
  UINTN Index = 0;
  if (Text != NULL) {
    for (; Index < PERFORMANCE_STRING_SIZE - 1 && Text[Index] != '\0'; Index++) {
      Stored[Index] = Text[Index];
    }
  }
  for (; Index < PERFORMANCE_STRING_SIZE; Index++) {
    Stored[Index] = '\0';
  }
}

static BOOLEAN SameText(CONST CHAR8 (&Left)[PERFORMANCE_STRING_SIZE], CONST CHAR8 (&Right)[PERFORMANCE_STRING_SIZE]) {
  for (UINTN Index = 0; Index < PERFORMANCE_STRING_SIZE; Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINTN RecorderLogCapacity(VOID) {
  CONST UINTN Configured = PcdGet(PcdPerformanceRecorderLogCapacity);
  return Configured < kBuiltCapacity ? Configured : kBuiltCapacity;
}

static UINT64 TimeOf(UINT64 TimeStamp) { return TimeStamp != 0 ? TimeStamp : AsmReadTsc(); }

EFI_STATUS RecorderLogStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                            UINT32 Identifier) {
  // The counter is read first, so that the copying below is not part of the measured region.
  CONST UINT64 Start = TimeOf(TimeStamp);
  if (mCount >= RecorderLogCapacity()) {
    mDroppedMarks++;
    return EFI_OUT_OF_RESOURCES;
  }
  GAUGE_DATA_ENTRY_EX &Entry = mLog[mCount];
  Entry.Handle = reinterpret_cast<UINTN>(Handle);
  StoreText(Entry.Token, Token);
  StoreText(Entry.Module, Module);
  Entry.StartTimeStamp = Start;
  Entry.EndTimeStamp = 0;
  Entry.Identifier = Identifier;
  mEnded[mCount] = FALSE;
  mCount++;
  return EFI_SUCCESS;
}

EFI_STATUS RecorderLogEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                          UINT32 Identifier) {
  CONST UINT64 End = TimeOf(TimeStamp);
  // Compared as stored: an end whose text was cut the same way as its start's still matches it.
  CHAR8 StoredToken[PERFORMANCE_STRING_SIZE];
  CHAR8 StoredModule[PERFORMANCE_STRING_SIZE];
  StoreText(StoredToken, Token);
  StoreText(StoredModule, Module);
  CONST UINT64 HandleValue = reinterpret_cast<UINTN>(Handle);
  for (UINTN Index = mCount; Index-- > 0;) {
    GAUGE_DATA_ENTRY_EX &Entry = mLog[Index];
    if (!mEnded[Index] && Entry.Handle == HandleValue && Entry.Identifier == Identifier &&
        SameText(Entry.Token, StoredToken) && SameText(Entry.Module, StoredModule)) {
      Entry.EndTimeStamp = End;
      mEnded[Index] = TRUE;
      return EFI_SUCCESS;
    }
  }
  mUnmatchedEnds++;
  return EFI_NOT_FOUND;
}

EFI_STATUS RecorderLogGet(UINTN Key, GAUGE_DATA_ENTRY_EX **Entry) {
  if (Entry == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Key >= mCount) {
    return EFI_NOT_FOUND;
  }
  *Entry = &mLog[Key];
  return EFI_SUCCESS;
}

BOOLEAN RecorderLogEnded(UINTN Key) { return Key < mCount && mEnded[Key]; }

UINTN RecorderLogCount(VOID) { return mCount; }
UINT64 RecorderLogDroppedMarks(VOID) { return mDroppedMarks; }
UINT64 RecorderLogUnmatchedEnds(VOID) { return mUnmatchedEnds; }

VOID RecorderLogForget(VOID) {
  mCount = 0;
  mDroppedMarks = 0;
  mUnmatchedEnds = 0;
}
