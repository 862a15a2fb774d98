#include "RecorderLog.h"

#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

// The array has the built capacity; a host test may lower the value it reads at run time.
static constexpr UINTN kBuiltCapacity = BuildConfiguration().PcdPerformanceRecorderLogCapacity;
static_assert(kBuiltCapacity > 0, "a log needs room for one record");

static GAUGE_DATA_ENTRY_EX mLog[kBuiltCapacity];
// Kept apart from the records: an EndTimeStamp of 0 is what readers take as "never ended", but a
// counter may read 0, and the matching rule must not depend on that.
static BOOLEAN mEnded[kBuiltCapacity];
// ZELMO_RECORD_KIND of each record: a mark's end matches marks only.
static UINT8 mKind[kBuiltCapacity];
static UINTN mCount;
static UINT64 mDroppedMarks;
static UINT64 mUnmatchedEnds;
static UINT64 mBootRecords;
static UINT64 mBootDropped;
// The boot option's load and start records are what the FPDT's OS-loader times are read from, and
// they come last, when the log or the boot records' share may be used up: two slots are held back
// for them from the start. Each ReadyToBoot waits for the next load and the next start, which take
// a held slot only where no ordinary one is left.
static constexpr UINTN kBootOptionRecords = 2;
static UINTN mBootOptionRoomUsed;
static BOOLEAN mAwaitingBootOptionLoad;
static BOOLEAN mAwaitingBootOptionStart;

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

// A log too small to spare the slots holds none back.
static UINTN HeldForBootOption(VOID) {
  CONST UINTN Held = RecorderLogCapacity() > kBootOptionRecords ? kBootOptionRecords : 0;
  return Held > mBootOptionRoomUsed ? Held - mBootOptionRoomUsed : 0;
}

static UINTN OrdinaryRoom(VOID) { return RecorderLogCapacity() - HeldForBootOption(); }

static UINT64 TimeOf(UINT64 TimeStamp) { return TimeStamp != 0 ? TimeStamp : AsmReadTsc(); }

// Readers take an end stamp of 0 as "never ended"; a counter that reads 0 at an end (one that
// wrapped, or a platform whose counter starts at the end's moment) would publish a closed region as
// open. One tick later is the nearest stamp that every reader takes as ended.
static UINT64 EndStampOf(UINT64 TimeStamp) {
  CONST UINT64 End = TimeOf(TimeStamp);
  return End != 0 ? End : 1;
}

// Drivers mark from event notification functions too, which the firmware runs on top of whatever
// runs at a lower TPL: a start interrupted between claiming its slot and publishing the count
// would share the slot with the interrupting start, and an end interrupted between its search and
// its close would close the record the interrupting end closes as well. TPL_HIGH_LEVEL holds every
// notification back (the firmware keeps interrupts off there) until the claim or the close is
// whole. Nothing inside waits, allocates or calls back out, so the time at that level is a copy of
// two strings or one search of the log.
namespace {
class HELD_NOTIFICATIONS {
 public:
  HELD_NOTIFICATIONS() : mPrevious(gBS->RaiseTPL(TPL_HIGH_LEVEL)) {}
  ~HELD_NOTIFICATIONS() { gBS->RestoreTPL(mPrevious); }
  HELD_NOTIFICATIONS(CONST HELD_NOTIFICATIONS &) = delete;
  HELD_NOTIFICATIONS &operator=(CONST HELD_NOTIFICATIONS &) = delete;

 private:
  EFI_TPL mPrevious;
};
}  // namespace

EFI_STATUS RecorderLogStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                            UINT32 Identifier) {
  if ((Identifier & ZELMO_RECORD_IDENTIFIER_MASK) == ZELMO_RECORD_IDENTIFIER_BASE) {
    return EFI_INVALID_PARAMETER;
  }
  HELD_NOTIFICATIONS Held;
  if (mCount >= OrdinaryRoom()) {
    mDroppedMarks++;
    return EFI_OUT_OF_RESOURCES;
  }
  CONST UINTN Slot = mCount;
  // The counter is read before the copying, so that the copying is not part of the measured region,
  // and after the slot is claimed, so that start order is time order for stamped starts.
  CONST UINT64 Start = TimeOf(TimeStamp);
  GAUGE_DATA_ENTRY_EX &Entry = mLog[Slot];
  Entry.Handle = reinterpret_cast<UINTN>(Handle);
  StoreText(Entry.Token, Token);
  StoreText(Entry.Module, Module);
  Entry.StartTimeStamp = Start;
  Entry.EndTimeStamp = 0;
  Entry.Identifier = Identifier;
  mEnded[Slot] = FALSE;
  mKind[Slot] = ZelmoRecordMark;
  mCount = Slot + 1;
  return EFI_SUCCESS;
}

EFI_STATUS RecorderLogEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                          UINT32 Identifier) {
  // The counter is read first, so that the copying and the search are not part of the measured
  // region; only the search and the close need to be one step.
  CONST UINT64 End = EndStampOf(TimeStamp);
  // Compared as stored: an end whose text was cut the same way as its start's still matches it.
  CHAR8 StoredToken[PERFORMANCE_STRING_SIZE];
  CHAR8 StoredModule[PERFORMANCE_STRING_SIZE];
  StoreText(StoredToken, Token);
  StoreText(StoredModule, Module);
  CONST UINT64 HandleValue = reinterpret_cast<UINTN>(Handle);
  HELD_NOTIFICATIONS Held;
  for (UINTN Index = mCount; Index-- > 0;) {
    GAUGE_DATA_ENTRY_EX &Entry = mLog[Index];
    if (!mEnded[Index] && mKind[Index] == ZelmoRecordMark && Entry.Handle == HandleValue &&
        Entry.Identifier == Identifier && SameText(Entry.Token, StoredToken) && SameText(Entry.Module, StoredModule)) {
      Entry.EndTimeStamp = End;
      mEnded[Index] = TRUE;
      return EFI_SUCCESS;
    }
  }
  mUnmatchedEnds++;
  return EFI_NOT_FOUND;
}

// The boot records' tokens, stored as the log stores text.
struct TOKEN_TEXT {
  RECORDER_TEXT Text;
};
static constexpr TOKEN_TEXT TokenText(CONST CHAR8 *Token) {
  TOKEN_TEXT Stored = {};
  for (UINTN Index = 0; Index < PERFORMANCE_STRING_SIZE - 1 && Token[Index] != '\0'; Index++) {
    Stored.Text[Index] = Token[Index];
  }
  return Stored;
}
static constexpr TOKEN_TEXT kBootTokens[] = {
    TokenText(""),
    TokenText(ZELMO_RECORD_TOKEN_IMAGE_LOADED),
    TokenText(ZELMO_RECORD_TOKEN_IMAGE_STARTED),
    TokenText(ZELMO_RECORD_TOKEN_CONTROLLER_CONNECTED),
};
static_assert(sizeof(kBootTokens) / sizeof(kBootTokens[0]) == ZelmoRecordControllerConnected + 1,
              "a token for every kind of boot record");

UINT64 RecorderLogBootLimit(VOID) {
  return static_cast<UINT64>(RecorderLogCapacity()) * PcdGet(PcdPerformanceRecorderBootRecordShare) / 100;
}

// A TimeStamp of 0 takes the counter once the slot is claimed, as a mark's start does.
static UINTN BootRecord(ZELMO_RECORD_KIND Kind, UINTN Handle, CONST RECORDER_TEXT &Name, UINT64 TimeStamp) {
  HELD_NOTIFICATIONS Held;
  BOOLEAN *Awaited = Kind == ZelmoRecordImageLoaded    ? &mAwaitingBootOptionLoad
                     : Kind == ZelmoRecordImageStarted ? &mAwaitingBootOptionStart
                                                       : NULL;
  CONST BOOLEAN BootOption = Awaited != NULL && *Awaited;
  if (BootOption) {
    *Awaited = FALSE;
  }
  CONST BOOLEAN Ordinary = mBootRecords < RecorderLogBootLimit() && mCount < OrdinaryRoom();
  if (!Ordinary && !(BootOption && mCount < RecorderLogCapacity())) {
    mBootDropped++;
    return kNoBootRecord;
  }
  if (mCount >= OrdinaryRoom()) {
    mBootOptionRoomUsed++;
  }
  CONST UINTN Slot = mCount;
  CONST UINT64 Start = TimeOf(TimeStamp);
  GAUGE_DATA_ENTRY_EX &Entry = mLog[Slot];
  Entry.Handle = Handle;
  __builtin_memcpy(Entry.Token, kBootTokens[Kind].Text, sizeof(Entry.Token));
  __builtin_memcpy(Entry.Module, Name, sizeof(Entry.Module));
  Entry.StartTimeStamp = Start;
  CONST BOOLEAN Point = Kind == ZelmoRecordImageLoaded;
  Entry.EndTimeStamp = Point ? (Start != 0 ? Start : 1) : 0;
  Entry.Identifier = ZELMO_RECORD_IDENTIFIER(Kind);
  mEnded[Slot] = Point;
  mKind[Slot] = static_cast<UINT8>(Kind);
  mBootRecords++;
  mCount = Slot + 1;
  return Slot;
}

UINTN RecorderLogBootStart(ZELMO_RECORD_KIND Kind, UINTN Handle, CONST RECORDER_TEXT &Name) {
  if (Kind != ZelmoRecordImageStarted && Kind != ZelmoRecordControllerConnected) {
    return kNoBootRecord;
  }
  return BootRecord(Kind, Handle, Name, 0);
}

VOID RecorderLogBootPoint(UINTN Handle, CONST RECORDER_TEXT &Name, UINT64 TimeStamp) {
  BootRecord(ZelmoRecordImageLoaded, Handle, Name, TimeStamp);
}

VOID RecorderLogBootEnd(UINTN Key) {
  // The slot is published and only its opener ends it, so the two stores need no guard.
  CONST UINT64 End = EndStampOf(0);
  if (Key < mCount && mKind[Key] != ZelmoRecordMark && !mEnded[Key]) {
    mLog[Key].EndTimeStamp = End;
    mEnded[Key] = TRUE;
  }
}

BOOLEAN RecorderLogImageName(UINTN Handle, RECORDER_TEXT &Name) {
  for (UINTN Index = mCount; Index-- > 0;) {
    if (mKind[Index] == ZelmoRecordImageLoaded && mLog[Index].Handle == Handle) {
      __builtin_memcpy(Name, mLog[Index].Module, sizeof(Name));
      return TRUE;
    }
  }
  return FALSE;
}

ZELMO_RECORD_KIND RecorderLogKind(UINTN Key) {
  return Key < mCount ? static_cast<ZELMO_RECORD_KIND>(mKind[Key]) : ZelmoRecordMark;
}

VOID RecorderLogRename(UINTN Key, CONST RECORDER_TEXT &Name) {
  if (Key < mCount) {
    __builtin_memcpy(mLog[Key].Module, Name, sizeof(Name));
  }
}

VOID RecorderLogAwaitBootOption(VOID) {
  HELD_NOTIFICATIONS Held;
  mAwaitingBootOptionLoad = TRUE;
  mAwaitingBootOptionStart = TRUE;
}

UINT64 RecorderLogBootCount(VOID) { return mBootRecords; }
UINT64 RecorderLogBootDropped(VOID) { return mBootDropped; }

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
  mBootRecords = 0;
  mBootDropped = 0;
  mDroppedMarks = 0;
  mUnmatchedEnds = 0;
  mBootOptionRoomUsed = 0;
  mAwaitingBootOptionLoad = FALSE;
  mAwaitingBootOptionStart = FALSE;
}
