// The Metronome architectural protocol of the firmware's DXE core, as the public Platform
// Initialization (PI) standard names it. The DXE core's Stall counts its ticks, so a driver that
// stalls before the boot manager runs names it in its dependency expression; nothing here calls it.
#ifndef PLATFORM_PROTOCOL_METRONOME_H_
#define PLATFORM_PROTOCOL_METRONOME_H_

#include <Uefi.h>

#define EFI_METRONOME_ARCH_PROTOCOL_GUID                                           \
  {                                                                                \
    0x26BACCB2, 0x6F42, 0x11D4, { 0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81 } \
  }

#endif  // PLATFORM_PROTOCOL_METRONOME_H_
