// The timer architectural protocol of the firmware's DXE core, as the public Platform
// Initialization (PI) standard defines it: the period of the tick that drives every timer event.
#ifndef PLATFORM_PROTOCOL_TIMER_H_
#define PLATFORM_PROTOCOL_TIMER_H_

#include <Uefi.h>

#define EFI_TIMER_ARCH_PROTOCOL_GUID                                               \
  {                                                                                \
    0x26BACCB3, 0x6F42, 0x11D4, { 0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } \
  }

typedef struct EFI_TIMER_ARCH_PROTOCOL EFI_TIMER_ARCH_PROTOCOL;

// Periods in units of 100 ns; 0 stops the tick.
typedef EFI_STATUS(EFIAPI *EFI_TIMER_SET_TIMER_PERIOD)(EFI_TIMER_ARCH_PROTOCOL *This, UINT64 TimerPeriod);
typedef EFI_STATUS(EFIAPI *EFI_TIMER_GET_TIMER_PERIOD)(EFI_TIMER_ARCH_PROTOCOL *This, UINT64 *TimerPeriod);

struct EFI_TIMER_ARCH_PROTOCOL {
  VOID *RegisterHandler;
  EFI_TIMER_SET_TIMER_PERIOD SetTimerPeriod;  // EFIAPI
  EFI_TIMER_GET_TIMER_PERIOD GetTimerPeriod;  // EFIAPI
  VOID *GenerateSoftInterrupt;
};
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_TIMER_ARCH_PROTOCOL, SetTimerPeriod) == 0x08, "SetTimerPeriod at 0x08");
UEFI_STATIC_ASSERT(UEFI_OFFSET_OF(EFI_TIMER_ARCH_PROTOCOL, GetTimerPeriod) == 0x10, "GetTimerPeriod at 0x10");

#endif  // PLATFORM_PROTOCOL_TIMER_H_
