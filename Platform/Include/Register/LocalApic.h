// The few local APIC registers the sampler reads or writes in xAPIC mode: never the timer's, which
// the firmware ticks on.
#ifndef PLATFORM_REGISTER_LOCAL_APIC_H_
#define PLATFORM_REGISTER_LOCAL_APIC_H_

#include <Uefi.h>
#include <Library/RegisterValue.h>

enum class LOCAL_APIC_REGISTER : UINTN {
  Id = 0x020,  // bits 24-31
  EndOfInterrupt = 0x0B0,
  SpuriousVector = 0x0F0,  // bits 0-7: the vector a spurious interrupt takes
};

enum class LOCAL_APIC_ID : UINT32 {
  Shift = 24,
};

enum class LOCAL_APIC_SPURIOUS : UINT32 {
  Vector = 0xFF,
};

#endif  // PLATFORM_REGISTER_LOCAL_APIC_H_
