// Firmware side of the lowest seam: the CPU stops, the time-stamp counter and the interrupt flag. The host build
// has the simulator's instead.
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

// The flag is bit 9 of RFLAGS.
static constexpr UINT64 kInterruptFlag = 0x200;

// The memory clobbers keep the compiler from moving a load or a store of the guarded section
// across the flag's change.
BOOLEAN EFIAPI SaveAndDisableInterrupts(VOID) {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0\n\tcli" : "=r"(Flags) : : "memory");
  return (Flags & kInterruptFlag) != 0;
}

VOID EFIAPI SetInterruptState(BOOLEAN InterruptState) {
  if (InterruptState) {
    __asm__ __volatile__("sti" : : : "memory");
  } else {
    __asm__ __volatile__("cli" : : : "memory");
  }
}
