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
static UINTN mBootOptionRoomUsed;
static BOOLEAN mAwaitingBootOptionLoad;
static BOOLEAN mAwaitingBootOptionStart;

// A record's text as the log stores it, in the words that a copy and a comparison move at once.
static constexpr UINTN kTextWords = PERFORMANCE_STRING_SIZE / sizeof(UINT64);
static_assert(kTextWords * sizeof(UINT64) == PERFORMANCE_STRING_SIZE, "text is whole words");
static_assert(__builtin_offsetof(GAUGE_DATA_ENTRY_EX, Token) % sizeof(UINT64) == 0 &&
                  __builtin_offsetof(GAUGE_DATA_ENTRY_EX, Module) % sizeof(UINT64) == 0,
              "a record's texts start on a word");
// A word of a record's text field, which is an array of characters.
typedef UINT64 __attribute__((may_alias)) TEXT_WORD;
struct STORED_TEXT {
  UINT64 Words[kTextWords];
};

static constexpr UINT64 kEveryByte = 0x0101010101010101ULL;
static constexpr UINTN kPageSize = 4096;
// The last character a record keeps is its 31st; the 32nd byte is the NUL.
static constexpr UINT64 kLastWordKept = ~(static_cast<UINT64>(0xFF) << 56);

// A text that may reach the end of a page (rare), read byte by byte up to its NUL, so that it is
// never read into a page it does not reach. Inline all the same: around a call, a mark would have
// to keep what it holds in the registers a call leaves alone, and save those first.
[[gnu::always_inline]] static inline VOID ReadTextByBytes(CONST CHAR8 *Text, TEXT_WORD *Words) {
  UINT64 Stored[kTextWords] = {};
  for (UINTN Index = 0; Text != NULL && Index < PERFORMANCE_STRING_SIZE - 1 && Text[Index] != '\0'; Index++) {
    Stored[Index / sizeof(UINT64)] |= static_cast<UINT64>(static_cast<UINT8>(Text[Index]))
                                      << (8 * (Index % sizeof(UINT64)));
  }
  for (UINTN Index = 0; Index < kTextWords; Index++) {
    Words[Index] = Stored[Index];
  }
}

// Reading a whole word past the text's end is what the address sanitizer of the host build would
// report: it is told that this one load is meant. A function it is told so of is checked again
// once inlined into one it checks, so under it the load stays out of line.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMO_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELMO_ADDRESS_SANITIZER
#endif
#if defined(ZELMO_ADDRESS_SANITIZER)
#define WHOLE_WORD_LOAD __attribute__((no_sanitize_address, noinline))
#else
#define WHOLE_WORD_LOAD __attribute__((always_inline)) inline
#endif

// A load of 8 bytes at any address, in place (a copy would be a memcpy, which the sanitizer
// checks in the callee whatever the caller says).
typedef UINT64 __attribute__((may_alias, aligned(1))) UNALIGNED_WORD;
WHOLE_WORD_LOAD static UINT64 WholeWord(CONST CHAR8 *Text) { return *reinterpret_cast<CONST UNALIGNED_WORD *>(Text); }

// Whether the 32 bytes from Text lie in one page, so that its words are read whole: within a page,
// the bytes after its NUL are read and dropped. One test for NULL as well: it, and a text that
// starts a page (which rarely does), take the byte-by-byte way.
static BOOLEAN WholeWordsReadable(CONST CHAR8 *Text) {
  return ((reinterpret_cast<UINTN>(Text) - 1) & (kPageSize - 1)) < kPageSize - PERFORMANCE_STRING_SIZE;
}

// Bit 7 of each zero byte of Word. The lowest one set is that of the first zero byte; bytes above
// it may show falsely, but they go.
static UINT64 ZeroBytes(UINT64 Word) { return (Word - kEveryByte) & ~Word & (kEveryByte << 7); }

// Every bit up to the lowest one set in ZeroBytes, which keeps a word's bytes up to its first NUL;
// all of them where it has none.
static UINT64 UpToFirstNul(UINT64 ZeroBytes) { return ZeroBytes ^ (ZeroBytes - 1); }

// Text as the log stores it (cut at PERFORMANCE_STRING_SIZE - 1 characters, NUL-filled to the
// end, NULL stored as empty) into the text field of a record never written before, which is all
// NUL: only the words up to the one that holds its NUL or its 31st character are read and written.
// Answers the first word. Written out word by word: a mark reads two texts, and a loop would cost
// as much as the reading; so would a helper per word, whose masked word the compiler computes
// before the branch (a pair of 296 instructions instead of 290 in OVMF).
[[gnu::always_inline]] static inline UINT64 StoreText(TEXT_WORD *Words, CONST CHAR8 *Text) {
  static_assert(kTextWords == 4, "one step per word");
  if (!WholeWordsReadable(Text)) {
    ReadTextByBytes(Text, Words);
    return Words[0];
  }
  UINT64 Word = WholeWord(Text);
  UINT64 Zero = ZeroBytes(Word);
  if (Zero != 0) {
    Word &= UpToFirstNul(Zero);
    Words[0] = Word;
    return Word;
  }
  CONST UINT64 First = Word;
  Words[0] = First;
  Word = WholeWord(Text + 8);
  Zero = ZeroBytes(Word);
  if (Zero != 0) {
    Words[1] = Word & UpToFirstNul(Zero);
    return First;
  }
  Words[1] = Word;
  Word = WholeWord(Text + 16);
  Zero = ZeroBytes(Word);
  if (Zero != 0) {
    Words[2] = Word & UpToFirstNul(Zero);
    return First;
  }
  Words[2] = Word;
  Word = WholeWord(Text + 24);
  Words[3] = Word & UpToFirstNul(ZeroBytes(Word)) & kLastWordKept;
  return First;
}

static TEXT_WORD *WordsOf(CHAR8 (&Field)[PERFORMANCE_STRING_SIZE]) { return reinterpret_cast<TEXT_WORD *>(Field); }

// The caller's text at an end, where whole words of it can be read: in place, or its stored form
// in Copy where they cannot be read whole.
[[gnu::always_inline]] static inline CONST CHAR8 *EndText(CONST CHAR8 *Text, STORED_TEXT &Copy) {
  if (WholeWordsReadable(Text)) {
    return Text;
  }
  ReadTextByBytes(Text, Copy.Words);
  return reinterpret_cast<CONST CHAR8 *>(Copy.Words);
}

// The first word of such a text, as stored.
static UINT64 FirstWord(CONST CHAR8 *Text) {
  CONST UINT64 Word = WholeWord(Text);
  return Word & UpToFirstNul(ZeroBytes(Word));
}

// Whether a record's stored field holds the text whose first word as stored is First. A stored
// text ends at its first NUL and is NUL to the end, so two texts whose words agree up to the word
// that holds one's NUL agree in full, and the caller's is read no further. A word as stored holds
// a NUL exactly where its last byte is one.
[[gnu::always_inline]] static inline BOOLEAN SameText(CONST CHAR8 (&Field)[PERFORMANCE_STRING_SIZE], CONST CHAR8 *Text,
                                                      UINT64 First) {
  CONST TEXT_WORD *Stored = reinterpret_cast<CONST TEXT_WORD *>(Field);
  if (Stored[0] != First) {
    return FALSE;
  }
  if (Field[7] == '\0') {
    return TRUE;
  }
  UINT64 Word = WholeWord(Text + 8);
  UINT64 Zero = ZeroBytes(Word);
  if (Zero != 0) {
    return Stored[1] == (Word & UpToFirstNul(Zero));
  }
  if (Stored[1] != Word) {
    return FALSE;
  }
  Word = WholeWord(Text + 16);
  Zero = ZeroBytes(Word);
  if (Zero != 0) {
    return Stored[2] == (Word & UpToFirstNul(Zero));
  }
  if (Stored[2] != Word) {
    return FALSE;
  }
  Word = WholeWord(Text + 24);
  return Stored[3] == (Word & UpToFirstNul(ZeroBytes(Word)) & kLastWordKept);
}

// ---- The open marks, by what an end names: a mark's end looks only among the open marks of its
// bucket, newest first, so its cost does not grow with the records made since its start nor with
// the regions that others left open. Each bucket is a chain through mOpenOlder, newest at its head;
// an end unlinks the record it closes. A start pushes onto the head, so within a bucket the chain
// keeps start order, and the newest open mark of a name is the first of that name on its chain.
static constexpr UINTN kOpenBucketBits = 6;
static constexpr UINTN kOpenBuckets = static_cast<UINTN>(1) << kOpenBucketBits;
// A link holds a record's key plus one, 0 for none: every bucket reads as empty before the first
// start, without a constructor, and an end unlinks through one pointer whether the record it
// closes is a head or not.
static_assert(kBuiltCapacity < ~static_cast<UINT32>(0), "a record's key plus one fits a link");
static UINT32 mOpenNewest[kOpenBuckets];
static UINT32 mOpenOlder[kBuiltCapacity];

// From the handle, the identifier and the first word of each text: what tells most names apart
// for the price of a few instructions. Names that share all of it share a bucket, where they are
// told apart in full.
static UINTN BucketOf(UINT64 Handle, UINT32 Identifier, UINT64 TokenFirst, UINT64 ModuleFirst) {
  constexpr UINT64 kMix = 0x9E3779B97F4A7C15ULL;
  CONST UINT64 Hash = ((Handle ^ TokenFirst) * kMix ^ ModuleFirst ^ Identifier) * kMix;
  return static_cast<UINTN>(Hash >> (64 - kOpenBucketBits));
}

UINTN RecorderLogCapacity(VOID) {
  CONST UINTN Configured = PcdGet(PcdPerformanceRecorderLogCapacity);
  return Configured < kBuiltCapacity ? Configured : kBuiltCapacity;
}

// The log less the slots still held for the boot option. A log too small to spare them holds none
// back; in one that does, the boot option takes a held slot only while one is left, so it never
// took more than were held, whatever the capacity is now: with the capacity a build value, a start
// pays one subtraction for the room.
static UINTN OrdinaryRoom(VOID) {
  CONST UINTN Capacity = RecorderLogCapacity();
  return Capacity > kRecorderLogBootOptionRecords ? Capacity - kRecorderLogBootOptionRecords + mBootOptionRoomUsed
                                                  : Capacity;
}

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
// its close would close the record the interrupting end closes as well. Why clearing the
// interrupt flag is enough: by the UEFI rules a notification runs only when the TPL is lowered
// below its event's, and inside the guard the recorder calls no service, so only an interrupt
// could bring one in (the firmware's timer, whose handler raises and restores the TPL and
// dispatches there); with the flag clear none is taken until the saved state is put back. A caller
// already at TPL_HIGH_LEVEL has interrupts off and keeps them off; other processors may not call
// boot services or this protocol. It costs a few instructions a mark, where RaiseTPL and
// RestoreTPL through the boot-services table cost about 95 (bench exact-count).
namespace {
class HELD_NOTIFICATIONS {
 public:
  HELD_NOTIFICATIONS() : mInterruptsWereOn(SaveAndDisableInterrupts()) {}
  // Where they were off, nothing inside turned them on.
  ~HELD_NOTIFICATIONS() {
    if (mInterruptsWereOn) {
      SetInterruptState(TRUE);
    }
  }
  HELD_NOTIFICATIONS(CONST HELD_NOTIFICATIONS &) = delete;
  HELD_NOTIFICATIONS &operator=(CONST HELD_NOTIFICATIONS &) = delete;

 private:
  BOOLEAN mInterruptsWereOn;
};
}  // namespace

EFI_STATUS EFIAPI RecorderLogStart(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                   UINT32 Identifier) {
  if ((Identifier & ZELMO_RECORD_IDENTIFIER_MASK) == ZELMO_RECORD_IDENTIFIER_BASE) {
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT64 HandleValue = reinterpret_cast<UINTN>(Handle);
  HELD_NOTIFICATIONS Held;
  CONST UINTN Slot = mCount;
  if (Slot >= OrdinaryRoom()) {
    mDroppedMarks++;
    return EFI_OUT_OF_RESOURCES;
  }
  // The counter is read after the slot is claimed, so that start order is time order for stamped
  // starts, and before the record is written, so that the stores are not part of the measured
  // region; with the guard this cheap, the caller's text is read straight into the record.
  CONST UINT64 Start = TimeOf(TimeStamp);
  // A slot past the count was never written (the log only grows), so its fields are all zero, as
  // the image was loaded: what is zero in the record is not written again.
  GAUGE_DATA_ENTRY_EX &Entry = mLog[Slot];
  Entry.StartTimeStamp = Start;
  Entry.Handle = HandleValue;
  Entry.Identifier = Identifier;
  static_assert(ZelmoRecordMark == 0, "a fresh record's kind is a mark's");
  CONST UINT64 TokenFirst = StoreText(WordsOf(Entry.Token), Token);
  CONST UINT64 ModuleFirst = StoreText(WordsOf(Entry.Module), Module);
  CONST UINTN Bucket = BucketOf(HandleValue, Identifier, TokenFirst, ModuleFirst);
  mOpenOlder[Slot] = mOpenNewest[Bucket];
  mOpenNewest[Bucket] = static_cast<UINT32>(Slot + 1);
  mCount = Slot + 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecorderLogEnd(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                 UINT32 Identifier) {
  // The counter is read first, so that the copying and the search are not part of the measured
  // region; only the search and the close need to be one step.
  CONST UINT64 End = EndStampOf(TimeStamp);
  // Compared as stored: an end whose text was cut the same way as its start's still matches it.
  STORED_TEXT TokenCopy;
  STORED_TEXT ModuleCopy;
  CONST CHAR8 *CONST TokenText = EndText(Token, TokenCopy);
  CONST CHAR8 *CONST ModuleText = EndText(Module, ModuleCopy);
  CONST UINT64 TokenFirst = FirstWord(TokenText);
  CONST UINT64 ModuleFirst = FirstWord(ModuleText);
  CONST UINT64 HandleValue = reinterpret_cast<UINTN>(Handle);
  UINT32 *Link = &mOpenNewest[BucketOf(HandleValue, Identifier, TokenFirst, ModuleFirst)];
  HELD_NOTIFICATIONS Held;
  // Only open marks are on a chain: no boot record and no ended record is ever looked at.
  for (UINT32 Next = *Link; Next != 0; Next = *Link) {
    CONST UINTN Key = Next - 1;
    GAUGE_DATA_ENTRY_EX &Entry = mLog[Key];
    if (Entry.Handle == HandleValue && Entry.Identifier == Identifier && SameText(Entry.Token, TokenText, TokenFirst) &&
        SameText(Entry.Module, ModuleText, ModuleFirst)) {
      *Link = mOpenOlder[Key];
      Entry.EndTimeStamp = End;
      mEnded[Key] = TRUE;
      return EFI_SUCCESS;
    }
    Link = &mOpenOlder[Key];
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

UINTN RecorderLogBootPoint(UINTN Handle, CONST RECORDER_TEXT &Name, UINT64 TimeStamp) {
  return BootRecord(ZelmoRecordImageLoaded, Handle, Name, TimeStamp);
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
  for (UINT32 &Head : mOpenNewest) {
    Head = 0;
  }
  // A start writes only what is not zero.
  for (UINTN Key = 0; Key < mCount; Key++) {
    mLog[Key] = {};
    mEnded[Key] = FALSE;
    mKind[Key] = 0;
  }
  mCount = 0;
  mBootRecords = 0;
  mBootDropped = 0;
  mDroppedMarks = 0;
  mUnmatchedEnds = 0;
  mBootOptionRoomUsed = 0;
  mAwaitingBootOptionLoad = FALSE;
  mAwaitingBootOptionStart = FALSE;
}
