// The High Precision Event Timer's memory-mapped registers (IA-PC HPET), for the sampler. Every
// register is 64 bits wide and taken in two 32-bit halves, the low one first.
#ifndef PLATFORM_REGISTER_HPET_H_
#define PLATFORM_REGISTER_HPET_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

// Byte offsets from the block's base.
enum class HPET_REGISTER : UINTN {
  Capabilities = 0x000,  // low: revision, timers less one, vendor; high: the tick in femtoseconds
  CapabilitiesHigh = 0x004,
  Configuration = 0x010,  // the block's enable and the legacy routing
  MainCounter = 0x0F0,
  MainCounterHigh = 0x0F4,
  Timer0Configuration = 0x100,
  Timer0RouteCapability = 0x104,  // the high half of the timer's configuration: IOAPIC pins it reaches
  Timer0Comparator = 0x108,
  Timer0ComparatorHigh = 0x10C,
};
// Timer N's registers sit this far after timer 0's.
inline constexpr UINTN kHpetTimerStride = 0x20;

enum class HPET_CAPABILITIES : UINT32 {
  Revision = 0x000000FF,   // 0 on no implemented HPET
  LastTimer = 0x00001F00,  // the number of timers less one
  LastTimerShift = 8,
  VendorShift = 16,  // the PCI vendor of the block; 0 or 0xFFFF where there is none
};
// The slowest tick IA-PC HPET allows: 100 ns. A period above it, or of 0, is no HPET.
inline constexpr UINT32 kHpetLongestTickFemtoseconds = 100000000;

enum class HPET_CONFIGURATION : UINT32 {
  Enable = 0x1,         // the main counter runs and the timers may interrupt
  LegacyRouting = 0x2,  // timers 0 and 1 take IRQ0 and IRQ8, whatever they are routed to
};

enum class HPET_TIMER_CONFIGURATION : UINT32 {
  LevelTriggered = 0x0002,
  InterruptEnable = 0x0004,
  Periodic = 0x0008,
  PeriodicCapable = 0x0010,
  SetAccumulator = 0x0040,  // the next comparator write sets the accumulator, not the period
  Force32Bit = 0x0100,
  Route = 0x3E00,  // the IOAPIC pin
  RouteShift = 9,
  FrontSideBus = 0x4000,  // message delivery instead of the IOAPIC pin
};

#endif  // PLATFORM_REGISTER_HPET_H_
