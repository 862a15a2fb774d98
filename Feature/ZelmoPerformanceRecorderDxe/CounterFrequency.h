// The time-stamp counter's frequency for the FPDT, which turns the log's ticks into ns: read at
// the notifications of a periodic timer event while the boot goes on, and measured against
// gBS->Stall only where the timer gave no usable span by the time boot services end.
#ifndef ZELMO_COUNTER_FREQUENCY_H_
#define ZELMO_COUNTER_FREQUENCY_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Arms the timer event (PcdPerformanceRecorderFrequencyPeriod). Works before the firmware's timer
// runs (a recorder dispatched from the firmware volume comes before the Timer architectural
// protocol): the notifications then start later. Where the firmware refuses the event or the
// timer, nothing runs and the hand-over measures against Stall.
VOID CounterFrequencyStart(VOID);

// Closes the event: no table will be published, so no figure is needed.
VOID CounterFrequencyStop(VOID);

// Ticks per second from the timer once its span is complete, with ZELMO_FPDT_FREQUENCY_* in
// *Source; 0 before (and *Source untouched).
UINT64 CounterFrequencyKnown(UINT32 *Source);

// For the table the OS gets, in the ExitBootServices wrapper before the firmware's own runs:
// stops the timer without freeing anything (the caller's memory map key stays valid), then
// answers the timer's figure where its span holds at least two periods, and otherwise measures
// against gBS->Stall(PcdPerformanceRecorderFrequencyStall). The first call decides; later ones
// (a loader retrying after a stale map key) answer the same without waiting again. 0 where the
// stall failed too.
UINT64 CounterFrequencyForHandOver(UINT32 *Source);

// Cancels the timer, as the hand-over does, without taking a figure: boot services end with
// nothing to hand over.
VOID CounterFrequencyCancel(VOID);

// Host tests only: each test is a new boot.
VOID CounterFrequencyForget(VOID);

UEFI_C_END

#endif  // ZELMO_COUNTER_FREQUENCY_H_
