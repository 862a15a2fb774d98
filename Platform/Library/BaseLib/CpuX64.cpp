// Firmware side of the lowest seam: the CPU stops. The host build has the simulator's instead.
#include <Library/BaseLib.h>

VOID EFIAPI CpuBreakpoint(VOID) { __asm__ __volatile__("int3"); }

VOID EFIAPI CpuDeadLoop(VOID) {
  // A debugger ends the wait by writing a non-zero value into Index.
  volatile UINTN Index = 0;
  while (Index == 0) {
    __asm__ __volatile__("pause");
  }
}
