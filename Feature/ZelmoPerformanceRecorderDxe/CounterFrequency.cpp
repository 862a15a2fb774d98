#include "CounterFrequency.h"

#include <Library/BaseLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <ZelmoBootPerformanceRecords.h>

// The figure is (counter at the span's last notification - counter at its first) / (periods
// between them x the period). What can go wrong with a notification is that it comes late: code
// at or above the event's TPL holds it back, interrupts kept off past a tick make the firmware's
// own time fall behind, and a notification held back past the next period is one signal for two
// periods. Each of these makes the gap before that notification longer than the others, and the
// gap after it (once the firmware catches up) shorter. So every gap is checked against the mean
// gap of the span so far, and one further from it than 1/kGapTolerance starts the span again at
// that notification: whatever came late, the new span begins at a notification whose lateness the
// next gaps will show. The figure is then off by at most the lateness of its two ends that the
// check lets through, 1/kGapTolerance of a period, over a span of kSpanPeriods periods: 0.16 %
// in the worst case, and on time the notifications are microseconds apart from their ticks.
// The period itself is the firmware's: the figure is as good as its timer.
namespace {
// Ten periods of the shipped 100 ms: a second from the first notification, which only the
// fastest boots to an OS loader do not outlast; the hand-over takes a shorter span where it must.
constexpr UINT64 kSpanPeriods = 10;
// Two periods are the fewest in which one gap is checked against another.
constexpr UINT64 kUsablePeriods = 2;
constexpr UINT64 kGapTolerance = 64;
constexpr UINT64 kMicrosecondsPerSecond = 1000000;
// SetTimer counts in 100 ns.
constexpr UINT64 kTimerUnitsPerMicrosecond = 10;
}  // namespace

static EFI_EVENT mEvent;
static BOOLEAN mSeen;    // a notification came
static UINT64 mFirst;    // the counter at the span's first notification
static UINT64 mLatest;   // and at its latest
static UINT64 mPeriods;  // periods between the two
static UINT64 mFrequency;
static UINT32 mSource;
static BOOLEAN mHandedOver;

static VOID StartSpan(UINT64 Now) {
  mSeen = TRUE;
  mFirst = Now;
  mLatest = Now;
  mPeriods = 0;
}

// Without a 128-bit product: the remainder's product stays below 2^64 for any period the
// configuration lets through, and a quotient too large to scale is no frequency.
static UINT64 SpanFrequency(VOID) {
  CONST UINT64 Microseconds = mPeriods * PcdGet(PcdPerformanceRecorderFrequencyPeriod);
  if (mPeriods == 0 || Microseconds == 0) {
    return 0;
  }
  CONST UINT64 Ticks = mLatest - mFirst;
  CONST UINT64 Whole = Ticks / Microseconds;
  if (Whole > ~0ULL / kMicrosecondsPerSecond / 2) {
    return 0;
  }
  return Whole * kMicrosecondsPerSecond + (Ticks % Microseconds) * kMicrosecondsPerSecond / Microseconds;
}

// At the event's TPL_NOTIFY: nothing here waits or allocates, and only code above TPL_NOTIFY
// (little, and short) delays it.
static VOID EFIAPI FrequencyTick(EFI_EVENT Event, VOID *) {
  CONST UINT64 Now = AsmReadTsc();
  if (Event != mEvent || mFrequency != 0) {
    return;
  }
  if (!mSeen || Now <= mLatest) {
    StartSpan(Now);
    return;
  }
  CONST UINT64 Gap = Now - mLatest;
  if (mPeriods != 0) {
    CONST UINT64 Mean = (mLatest - mFirst) / mPeriods;
    CONST UINT64 Off = Gap > Mean ? Gap - Mean : Mean - Gap;
    if (Off > Mean / kGapTolerance) {
      StartSpan(Now);
      return;
    }
  }
  mLatest = Now;
  mPeriods++;
  if (mPeriods >= kSpanPeriods) {
    mFrequency = SpanFrequency();
    mSource = ZELMO_FPDT_FREQUENCY_TIMER;
    mEvent = NULL;
    gBS->CloseEvent(Event);
  }
}

VOID CounterFrequencyStart(VOID) {
  if (mEvent != NULL || mFrequency != 0 || mHandedOver) {
    return;
  }
  EFI_EVENT Event = NULL;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, FrequencyTick, NULL, &Event))) {
    return;
  }
  mEvent = Event;
  CONST UINT64 Period = static_cast<UINT64>(PcdGet(PcdPerformanceRecorderFrequencyPeriod)) * kTimerUnitsPerMicrosecond;
  if (EFI_ERROR(gBS->SetTimer(Event, TimerPeriodic, Period))) {
    mEvent = NULL;
    gBS->CloseEvent(Event);
  }
}

// Taken at TPL_NOTIFY, so that no notification runs halfway through.
static EFI_EVENT TakeEvent(VOID) {
  CONST EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_EVENT Event = mEvent;
  mEvent = NULL;
  gBS->RestoreTPL(Old);
  return Event;
}

VOID CounterFrequencyStop(VOID) {
  EFI_EVENT Event = TakeEvent();
  if (Event != NULL) {
    gBS->CloseEvent(Event);
  }
  mFrequency = 0;
}

VOID CounterFrequencyCancel(VOID) {
  EFI_EVENT Event = TakeEvent();
  if (Event != NULL) {
    // Not CloseEvent: freeing the event's pool could change the memory map, and the loader's
    // ExitBootServices would then fail on its key.
    gBS->SetTimer(Event, TimerCancel, 0);
  }
}

UINT64 CounterFrequencyKnown(UINT32 *Source) {
  CONST EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  CONST UINT64 Frequency = mFrequency;
  if (Frequency != 0 && Source != NULL) {
    *Source = mSource;
  }
  gBS->RestoreTPL(Old);
  return Frequency;
}

static UINT64 MeasureAgainstStall(VOID) {
  CONST UINT32 Microseconds = PcdGet(PcdPerformanceRecorderFrequencyStall);
  CONST UINT64 Before = AsmReadTsc();
  CONST EFI_STATUS Status = gBS->Stall(Microseconds);
  CONST UINT64 After = AsmReadTsc();
  if (EFI_ERROR(Status) || After <= Before || Microseconds == 0) {
    return 0;
  }
  return (After - Before) * kMicrosecondsPerSecond / Microseconds;
}

UINT64 CounterFrequencyForHandOver(UINT32 *Source) {
  if (!mHandedOver) {
    mHandedOver = TRUE;
    CounterFrequencyCancel();
    // The notifications are over: what the span holds now is all it will hold.
    if (mFrequency == 0 && mPeriods >= kUsablePeriods) {
      mFrequency = SpanFrequency();
      mSource = ZELMO_FPDT_FREQUENCY_TIMER;
    }
    if (mFrequency == 0) {
      mFrequency = MeasureAgainstStall();
      mSource = ZELMO_FPDT_FREQUENCY_STALL;
    }
  }
  if (Source != NULL) {
    *Source = mSource;
  }
  return mFrequency;
}

VOID CounterFrequencyForget(VOID) {
  mEvent = NULL;
  mSeen = FALSE;
  mFirst = 0;
  mLatest = 0;
  mPeriods = 0;
  mFrequency = 0;
  mSource = ZELMO_FPDT_FREQUENCY_STALL;
  mHandedOver = FALSE;
}
