#include "BenchTimerMarks.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Cpu.h>
#include <Protocol/Performance.h>
#include <Protocol/Timer.h>
#include <Protocol/ZelmoPerformanceRecorder.h>

#include "BenchConsole.h"
#include "BenchVolume.h"

namespace {

EFI_GUID mTimerArchProtocolGuid = EFI_TIMER_ARCH_PROTOCOL_GUID;

// 30 us. Where the ticks fall depends on the host: QEMU delivers the ticks it owes in bursts when
// the host is loaded, so this phase may see few marks on top of marks, or many on one instruction;
// the stepped phase below puts them on every instruction.
constexpr UINT64 kTickPeriod = 300;
constexpr UINTN kMostMarks = 65536;

// Each mark carries its serial number in every field the recorder keeps, so that a record made of
// two marks shows: token "M" or "T" (main program or timer) and eight hexadecimal digits, padded
// to the 31 characters the recorder keeps (the longest copy, the widest window); the handle, the
// identifier and both time stamps.
constexpr UINTN kTokenLength = PERFORMANCE_STRING_SIZE - 1;
constexpr CHAR8 kPadding[] = "-on-top-of-a-mark-----";
static_assert(sizeof(kPadding) - 1 == kTokenLength - 9, "the token fills the stored field");
constexpr CHAR8 kModule[] = "ZelmoBenchTimerMarks-----------";
static_assert(sizeof(kModule) - 1 == kTokenLength, "the module fills the stored field");
constexpr UINT64 kHandleBase = 0xA000000000ULL;
constexpr UINT64 kStampBase = 0x5000000000000000ULL;
constexpr UINT32 kTimerSerials = 0x80000000U;

struct MARK_TEXT {
  CHAR8 Token[kTokenLength + 1];
};

MARK_TEXT TokenOf(CHAR8 Source, UINT32 Serial) {
  MARK_TEXT Text;
  Text.Token[0] = Source;
  for (UINTN Digit = 0; Digit < 8; Digit++) {
    Text.Token[1 + Digit] = "0123456789ABCDEF"[(Serial >> (28 - 4 * Digit)) & 0xF];
  }
  for (UINTN Index = 0; Index < sizeof(kPadding); Index++) {
    Text.Token[9 + Index] = kPadding[Index];
  }
  return Text;
}

// The serial in a stored token, or FALSE for a token this scenario never made.
BOOLEAN SerialOf(CONST CHAR8 *Token, CHAR8 *Source, UINT32 *Serial) {
  if (Token[0] != 'M' && Token[0] != 'T') {
    return FALSE;
  }
  UINT32 Value = 0;
  for (UINTN Digit = 0; Digit < 8; Digit++) {
    CONST CHAR8 Character = Token[1 + Digit];
    UINT32 Nibble;
    if (Character >= '0' && Character <= '9') {
      Nibble = static_cast<UINT32>(Character - '0');
    } else if (Character >= 'A' && Character <= 'F') {
      Nibble = static_cast<UINT32>(Character - 'A' + 10);
    } else {
      return FALSE;
    }
    Value = (Value << 4) | Nibble;
  }
  *Source = Token[0];
  *Serial = Value;
  return TRUE;
}

PERFORMANCE_EX_PROTOCOL *mRecorder;
volatile BOOLEAN mInMainStart;
volatile UINT32 mMainSerial;  // of the main program's mark in progress
volatile UINTN mTicks;
volatile UINTN mTicksInStarts;
UINTN mTimerBudget;
UINTN mTimerMarks;
UINTN mFailedEnds;
// Per serial: whether its start answered success, and how many records carry it.
BOOLEAN mMainAccepted[kMostMarks];
BOOLEAN mTimerAccepted[kMostMarks];
UINT8 mMainSeen[kMostMarks];
UINT8 mTimerSeen[kMostMarks];

// A start and its end, all of it stamped with the serial.
BOOLEAN MarkPair(CHAR8 Source, UINT32 Serial) {
  CONST MARK_TEXT Text = TokenOf(Source, Serial);
  CONST VOID *Handle = reinterpret_cast<CONST VOID *>(static_cast<UINTN>(kHandleBase + Serial));
  CONST UINT64 Stamp = kStampBase + 2 * static_cast<UINT64>(Serial);
  // A tick counts as on top of a mark only while the main program is in the recorder's start, where
  // a start that interrupts it could take its slot; the timer's own marks leave the flag as it was.
  CONST BOOLEAN Outside = mInMainStart;
  if (Source == 'M') {
    mMainSerial = Serial;
  }
  mInMainStart = Source == 'M' || Outside;
  CONST BOOLEAN Accepted = mRecorder->StartGaugeEx(Handle, Text.Token, kModule, Stamp, Serial) == EFI_SUCCESS;
  mInMainStart = Outside;
  if (Accepted && EFI_ERROR(mRecorder->EndGaugeEx(Handle, Text.Token, kModule, Stamp + 1, Serial))) {
    mFailedEnds++;
  }
  return Accepted;
}

// Which ticks inside the main program's starts mark too: at most one per main start, so that a
// tick handler slower than the tick (a loaded host), which leaves the main program a few
// instructions between ticks, does not pile every timer mark onto one instruction of one start;
// and the first to fourth such tick, drawn at random, so that they land anywhere in a start.
UINT32 mDraw = 0x2545F491U;
UINTN mTicksUntilMark = 1;
UINT32 mMarkedMainSerial;

VOID EFIAPI TimerTick(EFI_EVENT, VOID *) {
  mTicks = mTicks + 1;
  if (!mInMainStart) {
    return;
  }
  mTicksInStarts = mTicksInStarts + 1;
  if (mMainSerial == mMarkedMainSerial || mTimerMarks >= mTimerBudget || --mTicksUntilMark != 0) {
    return;
  }
  mDraw = mDraw * 1664525U + 1013904223U;
  mTicksUntilMark = 1 + (mDraw >> 30);
  mMarkedMainSerial = mMainSerial;
  CONST UINT32 Serial = static_cast<UINT32>(mTimerMarks++);
  mTimerAccepted[Serial] = MarkPair('T', kTimerSerials | Serial);
}

// ---- The same marks on top of a start at every instruction of it, one after another: the trap
// flag makes the processor stop after each instruction of the main program's start, and from the
// chosen one the debug-exception handler signals a TPL_NOTIFY event as a timer interrupt would:
// at the first step whose interrupted code has the interrupt flag set, since a real one is held
// until then. The firmware runs its notification there and then when the interrupted code is
// below TPL_NOTIFY, and otherwise once the TPL drops below it. Where the timer's ticks fall
// depends on the host's load; these fall on every instruction.
EFI_EVENT mStepEvent;
volatile UINTN mSteps;
volatile UINTN mInterruptAtStep;
volatile UINTN mSteppedInterrupts;

constexpr UINT64 kInterruptFlag = 0x200;

VOID EFIAPI StepTaken(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT SystemContext) {
  mSteps = mSteps + 1;
  if (mInterruptAtStep == 0 || mSteps < mInterruptAtStep) {
    return;
  }
  UINT64 Flags;
  __builtin_memcpy(
      &Flags, reinterpret_cast<CONST UINT8 *>(SystemContext.SystemContextX64) + EFI_SYSTEM_CONTEXT_X64_RFLAGS_OFFSET,
      sizeof(Flags));
  if ((Flags & kInterruptFlag) == 0) {
    return;
  }
  mInterruptAtStep = 0;
  mSteppedInterrupts = mSteppedInterrupts + 1;
  gBS->SignalEvent(mStepEvent);
}

VOID EFIAPI StepInterrupt(EFI_EVENT, VOID *) {
  CONST UINT32 Serial = static_cast<UINT32>(mTimerMarks++);
  mTimerAccepted[Serial] = MarkPair('T', kTimerSerials | Serial);
}

constexpr UINT64 kTrapFlag = 0x100;
constexpr UINTN kMostSteppedStarts = 160;

// The main program's start of Serial, single-stepped, with the interrupt at step At (0: none);
// the end is not stepped. Answers the steps the start took.
[[gnu::noinline]] UINTN SteppedStart(UINT32 Serial, UINTN At) {
  CONST MARK_TEXT Text = TokenOf('M', Serial);
  CONST VOID *Handle = reinterpret_cast<CONST VOID *>(static_cast<UINTN>(kHandleBase + Serial));
  CONST UINT64 Stamp = kStampBase + 2 * static_cast<UINT64>(Serial);
  mSteps = 0;
  mInterruptAtStep = At;
  __asm__ __volatile__("pushfq\n\torq %0, (%%rsp)\n\tpopfq" : : "r"(kTrapFlag) : "memory", "cc");
  CONST EFI_STATUS Status = mRecorder->StartGaugeEx(Handle, Text.Token, kModule, Stamp, Serial);
  __asm__ __volatile__("pushfq\n\tandq %0, (%%rsp)\n\tpopfq" : : "r"(~kTrapFlag) : "memory", "cc");
  mInterruptAtStep = 0;
  CONST UINTN Steps = mSteps;
  mMainAccepted[Serial] = Status == EFI_SUCCESS;
  if (Status == EFI_SUCCESS && EFI_ERROR(mRecorder->EndGaugeEx(Handle, Text.Token, kModule, Stamp + 1, Serial))) {
    mFailedEnds++;
  }
  return Steps;
}

// Marks FirstSerial onwards as stepped starts, each interrupted at a later instruction, within
// Room records (each takes two: its own and the interrupting one). Answers the main marks made.
//
// The firmware's timer is off meanwhile (a period of 0), and Period restores it. A stepped start
// runs a thousand times slower than its code, so a tick would land in most of them, and its
// notification's marks, stepped in turn where the trap flag is still set, would take the ticks
// that feed the next: on a busy host that chain need not end. With the timer off the only
// interrupt is the bench's own, at the step it chose or the first after it with interrupts on.
UINTN StepThroughStarts(UINT32 FirstSerial, UINTN Room, EFI_TIMER_ARCH_PROTOCOL *Tick, UINT64 Period) {
  VOID *Interface = NULL;
  if (!BenchCheckEqual("cpu-arch-protocol", gBS->LocateProtocol(&gEfiCpuArchProtocolGuid, NULL, &Interface),
                       EFI_SUCCESS)) {
    return 0;
  }
  auto *Cpu = static_cast<EFI_CPU_ARCH_PROTOCOL *>(Interface);
  if (!BenchCheckEqual("step-event-created",
                       gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, StepInterrupt, NULL, &mStepEvent),
                       EFI_SUCCESS) ||
      !BenchCheckEqual("vector-1-registered", Cpu->RegisterInterruptHandler(Cpu, EXCEPT_X64_DEBUG, StepTaken),
                       EFI_SUCCESS)) {
    return 0;
  }
  if (!BenchCheckEqual("tick-off-for-steps", Tick->SetTimerPeriod(Tick, 0), EFI_SUCCESS)) {
    Cpu->RegisterInterruptHandler(Cpu, EXCEPT_X64_DEBUG, NULL);
    gBS->CloseEvent(mStepEvent);
    return 0;
  }
  UINT32 Serial = FirstSerial;
  CONST UINTN Length = SteppedStart(Serial++, 0);
  // Each stepped start costs an exception per instruction: a few hundred of them cover every
  // part of a start, and more only add minutes.
  CONST UINTN Starts = (Room - 1) / 2 < kMostSteppedStarts ? (Room - 1) / 2 : kMostSteppedStarts;
  CONST UINTN Stride = Starts == 0 ? Length : (Length + Starts - 1) / Starts;
  UINTN Planned = 0;
  for (UINTN At = 1; At <= Length && Planned < Starts; At += Stride == 0 ? 1 : Stride) {
    SteppedStart(Serial++, At);
    Planned++;
  }
  BenchCheckEqual("tick-restored-after-steps", Tick->SetTimerPeriod(Tick, Period), EFI_SUCCESS);
  BenchCheckEqual("vector-1-released", Cpu->RegisterInterruptHandler(Cpu, EXCEPT_X64_DEBUG, NULL), EFI_SUCCESS);
  gBS->CloseEvent(mStepEvent);
  BenchInfo(BENCH_LINE()
                .Add("steps: a start takes ")
                .AddDecimal(Length)
                .Add(" instructions; interrupted at ")
                .AddDecimal(Planned)
                .Add(" of them"));
  BenchCheck("stepped-interrupts", Planned > 0 && mSteppedInterrupts == Planned,
             BENCH_LINE().AddDecimal(mSteppedInterrupts).Add(" of ").AddDecimal(Planned));
  return Serial - FirstSerial;
}

// Reads the log back: every record must be one whole mark, and every accepted start in it once.
VOID CheckLog(UINTN MainMarks) {
  UINTN Foreign = 0;
  UINTN Mixed = 0;
  UINTN Open = 0;
  UINTN Records = 0;
  VOID *Entry = NULL;
  for (UINTN Key = 0; mRecorder->GetGaugeEx(Key, &Entry) == EFI_SUCCESS; Key++) {
    CONST auto &Record = *static_cast<CONST GAUGE_DATA_ENTRY_EX *>(Entry);
    Records++;
    CHAR8 Source;
    UINT32 Serial;
    if (!SerialOf(Record.Token, &Source, &Serial)) {
      Foreign++;
      continue;
    }
    CONST UINT64 Stamp = kStampBase + 2 * static_cast<UINT64>(Serial);
    CONST MARK_TEXT Text = TokenOf(Source, Serial);
    Mixed += !(AsciiEqual(Record.Token, Text.Token) && AsciiEqual(Record.Module, kModule) &&
               Record.Handle == kHandleBase + Serial && Record.Identifier == Serial && Record.StartTimeStamp == Stamp &&
               (Record.EndTimeStamp == 0 || Record.EndTimeStamp == Stamp + 1));
    Open += Record.EndTimeStamp == 0;
    CONST UINT32 Index = Serial & ~kTimerSerials;
    if (Index < kMostMarks) {
      UINT8 &Seen = Source == 'M' ? mMainSeen[Index] : mTimerSeen[Index];
      Seen = Seen < 255 ? Seen + 1 : Seen;
    } else {
      Foreign++;
    }
  }
  UINTN Lost = 0;
  UINTN Twice = 0;
  UINTN Accepted = 0;
  UINTN MainAccepted = 0;
  for (UINTN Index = 0; Index < kMostMarks; Index++) {
    MainAccepted += mMainAccepted[Index];
    for (UINTN Source = 0; Source < 2; Source++) {
      CONST BOOLEAN Started = Source == 0 ? mMainAccepted[Index] : mTimerAccepted[Index];
      CONST UINT8 Seen = Source == 0 ? mMainSeen[Index] : mTimerSeen[Index];
      Accepted += Started;
      Lost += Started && Seen == 0;
      Twice += Seen > 1 || (!Started && Seen != 0);
    }
  }
  BenchInfo(BENCH_LINE()
                .Add("log: ")
                .AddDecimal(Records)
                .Add(" records of ")
                .AddDecimal(Accepted)
                .Add(" accepted starts; lost ")
                .AddDecimal(Lost)
                .Add(", twice ")
                .AddDecimal(Twice)
                .Add(", mixed ")
                .AddDecimal(Mixed));
  BenchCheckCount("main-starts-accepted", MainAccepted, MainMarks);
  BenchCheckCount("accepted-starts-lost", Lost, 0);
  BenchCheckCount("records-kept-twice", Twice, 0);
  BenchCheckCount("records-mixing-marks", Mixed, 0);
  BenchCheckCount("records-of-no-mark", Foreign, 0);
  BenchCheckCount("records-one-per-accepted-start", Records, Accepted);
  BenchCheckCount("records-left-open", Open, 0);
  BenchCheckCount("ends-refused", mFailedEnds, 0);
}

}  // namespace

VOID ScenarioTimerMarks(VOID) {
  BenchStartRecorder();
  VOID *Extended = NULL;
  VOID *Recorder = NULL;
  VOID *Timer = NULL;
  gBS->LocateProtocol(&gPerformanceExProtocolGuid, NULL, &Extended);
  gBS->LocateProtocol(&gZelmoPerformanceRecorderProtocolGuid, NULL, &Recorder);
  gBS->LocateProtocol(&mTimerArchProtocolGuid, NULL, &Timer);
  if (!BenchCheck("recorder-protocols-installed", Extended != NULL && Recorder != NULL) ||
      !BenchCheck("timer-arch-protocol", Timer != NULL)) {
    return;
  }
  mRecorder = static_cast<PERFORMANCE_EX_PROTOCOL *>(Extended);
  auto *Statistics = static_cast<ZELMO_PERFORMANCE_RECORDER_PROTOCOL *>(Recorder);
  ZELMO_PERFORMANCE_RECORDER_STATISTICS Before = {};
  Statistics->GetStatistics(Statistics, &Before);
  CONST UINT64 Room = Before.Capacity - Before.Count;
  // Half of the room for the timer's phase, three quarters of that for the main program; the other
  // half for the stepped starts. Every start has room, so none is refused: a refused start would
  // hide a lost one.
  UINTN MainMarks = static_cast<UINTN>(Room * 3 / 8);
  MainMarks = MainMarks < kMostMarks / 2 ? MainMarks : kMostMarks / 2;
  mTimerBudget = static_cast<UINTN>(Room / 2) - MainMarks;
  mTimerBudget = mTimerBudget < kMostMarks / 2 ? mTimerBudget : kMostMarks / 2;

  auto *Tick = static_cast<EFI_TIMER_ARCH_PROTOCOL *>(Timer);
  UINT64 Period = 0;
  EFI_STATUS Status = Tick->GetTimerPeriod(Tick, &Period);
  BenchCheckEqual("timer-period-read", Status, EFI_SUCCESS);
  EFI_EVENT Event = NULL;
  Status = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, TimerTick, NULL, &Event);
  if (!BenchCheckEqual("timer-event-created", Status, EFI_SUCCESS)) {
    return;
  }
  BenchCheckEqual("tick-period-set", Tick->SetTimerPeriod(Tick, kTickPeriod), EFI_SUCCESS);
  BenchCheckEqual("timer-event-set", gBS->SetTimer(Event, TimerPeriodic, 0), EFI_SUCCESS);
  for (UINTN Index = 1; Index <= MainMarks; Index++) {
    mMainAccepted[Index] = MarkPair('M', static_cast<UINT32>(Index));
  }
  gBS->SetTimer(Event, TimerCancel, 0);
  gBS->CloseEvent(Event);
  BenchCheckEqual("tick-period-restored", Tick->SetTimerPeriod(Tick, Period), EFI_SUCCESS);
  BenchInfo(BENCH_LINE()
                .Add("timer: ")
                .AddDecimal(mTicks)
                .Add(" ticks, ")
                .AddDecimal(mTicksInStarts)
                .Add(" in the main starts, ")
                .AddDecimal(mTimerMarks)
                .Add(" of them marked"));
  CONST UINTN StepRoom = static_cast<UINTN>(Room) - MainMarks - mTimerMarks;
  MainMarks +=
      StepThroughStarts(static_cast<UINT32>(MainMarks + 1),
                        StepRoom < kMostMarks - MainMarks ? StepRoom : kMostMarks - MainMarks - 1, Tick, Period);
  CheckLog(MainMarks);
}
