// CPU control and string helpers that the debug facility and the entry glue need.
#ifndef PLATFORM_LIBRARY_BASE_LIB_H_
#define PLATFORM_LIBRARY_BASE_LIB_H_

#include <Uefi.h>

UEFI_C_BEGIN

// Stops in the debugger (int3). The host build records the stop and returns.
VOID EFIAPI CpuBreakpoint(VOID);

// Waits until a debugger ends the wait. The host build records the wait and returns.
VOID EFIAPI CpuDeadLoop(VOID);

// The processor's time-stamp counter (rdtsc). The host build reads the simulated board's counter.
UINT64 EFIAPI AsmReadTsc(VOID);

// Clears the processor's interrupt flag (cli) and answers whether it was set, for
// SetInterruptState to put back. The host build clears the simulated processor's flag.
BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID);

// Sets (sti) or clears (cli) the interrupt flag. The host build sets the simulated processor's,
// which takes an interrupt held while it was clear.
VOID EFIAPI SetInterruptState(BOOLEAN InterruptState);

// Length of a NUL-terminated ASCII string; 0 for NULL.
UINTN EFIAPI AsciiStrLen(CONST CHAR8 *String);

// Length, but never more than MaxSize characters are examined; 0 for NULL.
UINTN EFIAPI AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize);

UEFI_C_END

#endif  // PLATFORM_LIBRARY_BASE_LIB_H_
