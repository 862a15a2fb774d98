/*
 * Marks from both protocols funnel through Keep into one fixed array, in arrival order and told
 * apart only by their Extended flag. Nothing resets the array or its counter, so scenarios in the
 * same boot add to one sequence. GetGauge derives its records from the basic marks in that array
 * on each call, while the RecorderMark functions expose the marks themselves. RecorderInstall sets
 * how a zero time stamp is treated before it publishes the protocol.
 */
#include "BenchRecorder.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Performance.h>

#include "BenchConsole.h"

static constexpr UINTN kMarkCapacity = 16;

static RECORDED_MARK mMarks[kMarkCapacity];
// Counts refused marks too, so it can pass kMarkCapacity; loops over mMarks must be bounded by
// RecorderMarkCount instead.
static UINTN mMarksReceived;
static EFI_HANDLE mExtendedHandle;
static EFI_HANDLE mBasicHandle;
static RECORDER_TIME mTime[2];  // by Extended
// As large as mMarks because each record comes from one start mark, so BuildBasicRecords cannot
// overrun it.
static GAUGE_DATA_ENTRY mBasicRecords[kMarkCapacity];

// A NULL Text gives an empty string, and longer text is cut to 31 characters plus the terminator.
static VOID CopyText(CONST CHAR8 *Text, CHAR8 *Copy) {
  UINTN Index = 0;
  for (; Text != NULL && Text[Index] != '\0' && Index + 1 < RECORDED_MARK::kTextCapacity; Index++) {
    Copy[Index] = Text[Index];
  }
  Copy[Index] = '\0';
}

static EFI_STATUS Keep(MARK_KIND Kind, BOOLEAN Extended, CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module,
                       UINT64 TimeStamp, UINT32 Identifier) {
  // Counted before the capacity test: the 17th mark gets Index 16 and is refused, yet
  // RecorderMarksReceived answers 17.
  CONST UINTN Index = mMarksReceived++;
  if (Index >= kMarkCapacity) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (TimeStamp == 0 && mTime[Extended] == RECORDER_TIME::ZeroIsNow) {
    TimeStamp = AsmReadTsc();
  }
  RECORDED_MARK &Mark = mMarks[Index];
  Mark.Kind = Kind;
  Mark.Extended = Extended;
  Mark.Handle = Handle;
  Mark.Token = Token;
  Mark.Module = Module;
  Mark.TimeStamp = TimeStamp;
  Mark.Identifier = Identifier;
  CopyText(Token, Mark.TokenText);
  CopyText(Module, Mark.ModuleText);
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI StartGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                      UINT32 Identifier) {
  return Keep(MARK_KIND::Start, TRUE, Handle, Token, Module, TimeStamp, Identifier);
}

static EFI_STATUS EFIAPI EndGaugeEx(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp,
                                    UINT32 Identifier) {
  return Keep(MARK_KIND::End, TRUE, Handle, Token, Module, TimeStamp, Identifier);
}

static EFI_STATUS EFIAPI StartGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return Keep(MARK_KIND::Start, FALSE, Handle, Token, Module, TimeStamp, 0);
}

static EFI_STATUS EFIAPI EndGauge(CONST VOID *Handle, CONST CHAR8 *Token, CONST CHAR8 *Module, UINT64 TimeStamp) {
  return Keep(MARK_KIND::End, FALSE, Handle, Token, Module, TimeStamp, 0);
}

// Text must not be NULL. The tail is zeroed because records are rebuilt in place and a slot may
// hold a longer string from the previous build.
static VOID CopyField(CONST CHAR8 *Text, CHAR8 (&Field)[PERFORMANCE_STRING_SIZE]) {
  UINTN Index = 0;
  for (; Text[Index] != '\0' && Index + 1 < PERFORMANCE_STRING_SIZE; Index++) {
    Field[Index] = Text[Index];
  }
  for (; Index < PERFORMANCE_STRING_SIZE; Index++) {
    Field[Index] = '\0';
  }
}

// The basic protocol's marks paired into records as a firmware recorder keeps them: one per start,
// in start order; an end closes the most recent open record of the same handle, token and module,
// and one that finds none is dropped. Rebuilt on every call from the marks, which only grow.
static UINTN BuildBasicRecords(VOID) {
  UINTN Count = 0;
  BOOLEAN Open[kMarkCapacity];  // an end of time stamp 0 still closes its record
  for (UINTN Index = 0; Index < RecorderMarkCount(); Index++) {
    CONST RECORDED_MARK &Mark = mMarks[Index];
    if (Mark.Extended) {
      continue;
    }
    CONST UINT64 Handle = reinterpret_cast<UINTN>(Mark.Handle);
    if (Mark.Kind == MARK_KIND::Start) {
      GAUGE_DATA_ENTRY &Record = mBasicRecords[Count++];
      Record.Handle = Handle;
      CopyField(Mark.TokenText, Record.Token);
      CopyField(Mark.ModuleText, Record.Module);
      Record.StartTimeStamp = Mark.TimeStamp;
      Record.EndTimeStamp = 0;
      Open[Count - 1] = TRUE;
      continue;
    }
    // Searches backwards so that nested regions of the same name close innermost first: after two
    // equal starts in records 0 and 1, the first end closes 1 and the second closes 0. Open is
    // read only below Count, where the start branch has set it.
    for (UINTN Key = Count; Key-- > 0;) {
      GAUGE_DATA_ENTRY &Record = mBasicRecords[Key];
      if (Open[Key] && Record.Handle == Handle && AsciiEqual(Record.Token, Mark.TokenText) &&
          AsciiEqual(Record.Module, Mark.ModuleText)) {
        Record.EndTimeStamp = Mark.TimeStamp;
        Open[Key] = FALSE;
        break;
      }
    }
  }
  return Count;
}

// The pointer handed out leads into mBasicRecords, not to a copy, so a later call rewrites what it
// points to. Counting up from key 0 until EFI_NOT_FOUND visits every record.
static EFI_STATUS EFIAPI GetGauge(UINTN LogEntryKey, VOID **GaugeDataEntry) {
  if (GaugeDataEntry == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (LogEntryKey >= BuildBasicRecords()) {
    return EFI_NOT_FOUND;
  }
  *GaugeDataEntry = &mBasicRecords[LogEntryKey];
  return EFI_SUCCESS;
}

// The bench reads the extended protocol's marks directly, and no scenario reads them back through
// it.
static EFI_STATUS EFIAPI GetGaugeEx(UINTN, VOID **) { return EFI_UNSUPPORTED; }

static PERFORMANCE_EX_PROTOCOL mPerformanceEx = {StartGaugeEx, EndGaugeEx, GetGaugeEx};
static PERFORMANCE_PROTOCOL mPerformance = {StartGauge, EndGauge, GetGauge};

EFI_STATUS RecorderInstall(RECORDER_FLAVOR Flavor, RECORDER_TIME Time) {
  // The index is 1 for Extended and 0 for Basic, the reverse of the enumerators' own values, to
  // match the BOOLEAN that Keep uses.
  mTime[Flavor == RECORDER_FLAVOR::Extended] = Time;
  if (Flavor == RECORDER_FLAVOR::Extended) {
    return gBS->InstallMultipleProtocolInterfaces(&mExtendedHandle, &gPerformanceExProtocolGuid, &mPerformanceEx, NULL);
  }
  return gBS->InstallMultipleProtocolInterfaces(&mBasicHandle, &gPerformanceProtocolGuid, &mPerformance, NULL);
}

UINTN RecorderMarkCount(VOID) { return mMarksReceived < kMarkCapacity ? mMarksReceived : kMarkCapacity; }

UINTN RecorderMarksReceived(VOID) { return mMarksReceived; }

// An index of 16 or more falls back to the first mark. One below 16 but not yet filled gives a
// zeroed slot, whose Kind reads as Start.
CONST RECORDED_MARK &RecorderMark(UINTN Index) { return mMarks[Index < kMarkCapacity ? Index : 0]; }
