// Firmware side of the lowest seam: the CPU stops and the time-stamp counter. The host build has the simulator's
// instead.
#include <Library/BaseLib.h>

VOID EFIAPI CpuBreakpoint(VOID) { __asm__ __volatile__("int3"); }

VOID EFIAPI CpuDeadLoop(VOID) {
  // A debugger ends the wait by writing a non-zero value into Index.
  volatile UINTN Index = 0;
  while (Index == 0) {
    __asm__ __volatile__("pause");
  }
}

UINT64 EFIAPI AsmReadTsc(VOID) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}
